/*
 * Fills a buffer from getrandom and writes it out as two hex digits per byte.
 */
#include "shell/web/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

namespace tidyhawk::shell {

Result<std::string> RandomHex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
    if (n < 0) {
      // A signal may interrupt the call, and a read may come back short; both resume at `got`.
      if (errno == EINTR) continue;
      return FailWrap("cannot read random bytes", FromErrno(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char c : buf) hex += fmt::format("{:02x}", c);
  return hex;
}

}  // namespace tidyhawk::shell
