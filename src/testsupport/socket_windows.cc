/*
 * Makes a blocking receive give up after a time, which Winsock takes as a DWORD of milliseconds
 * (60 s gives 60000).
 */
#include <winsock2.h>

#include "testsupport/socket.h"

namespace tidyhawk::testsupport {

void SetReceiveTimeout(std::intptr_t socket, std::chrono::seconds timeout) {
  const DWORD ms = static_cast<DWORD>(std::chrono::milliseconds(timeout).count());
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

}  // namespace tidyhawk::testsupport
