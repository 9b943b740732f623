// The disk-usage walk is not written for Windows yet: the service reports so.
#include "usage/usage.h"

namespace tidyhawk::usage {

Result<WalkResult> Walk(const std::string&, const WalkOptions&) {
  return Fail("the disk-usage walk is not supported on Windows yet");
}

}  // namespace tidyhawk::usage
