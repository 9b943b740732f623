/*
 * Makes a blocking receive give up after a time, passed to the socket as a timeval in whole
 * seconds.
 */
#include <sys/socket.h>
#include <sys/time.h>

#include "testsupport/socket.h"

namespace tidyhawk::testsupport {

void SetReceiveTimeout(std::intptr_t socket, std::chrono::seconds timeout) {
  timeval tv{.tv_sec = static_cast<time_t>(timeout.count()), .tv_usec = 0};
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace tidyhawk::testsupport
