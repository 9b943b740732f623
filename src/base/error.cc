/*
 * Builds errors from system codes and layers context on them. A system code becomes tidied text
 * plus a kind, and errno values take the same path, so both are classified alike. Wrapping stores
 * a copy of the cause behind the new error, and root() follows those links inward.
 */
#include "base/error.h"

#include <cctype>
#include <cerrno>

namespace tidyhawk {

Error Error::Wrap(std::string_view context, const Error& cause) {
  Error e(fmt::format("{}: {}", context, cause.message()), cause.kind());
  // Copying the cause copies its message but shares its own cause_ pointer, so the chain below is
  // reused, not duplicated.
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::Wrap(std::string_view context, const Error& cause, ErrorKind kind) {
  Error e = Wrap(context, cause);
  // Only the outer kind changes; cause() still reports the original one.
  e.kind_ = kind;
  return e;
}

std::string_view ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kOther: return {};
    case ErrorKind::kNotFound: return "notFound";
    case ErrorKind::kPermission: return "permission";
    case ErrorKind::kCancelled: return "cancelled";
    case ErrorKind::kTimeout: return "timeout";
    case ErrorKind::kUnreachable: return "unreachable";
    case ErrorKind::kAlreadyDone: return "alreadyDone";
    case ErrorKind::kInvalid: return "invalid";
    case ErrorKind::kBadSettings: return "badSettings";
    case ErrorKind::kProtected: return "protected";
    case ErrorKind::kNotOwned: return "notOwned";
    case ErrorKind::kNoTrash: return "noTrash";
  }
  return {};
}

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

std::string TidyErrorMessage(std::string message) {
  while (!message.empty() &&
         (message.back() == '.' || message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  // "No such file" becomes "no such file"; a one-letter message has no second letter to mark an
  // acronym, so it is lowered too.
  if (!message.empty() && !(message.size() > 1 && std::isupper(static_cast<unsigned char>(message[1]))))
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  return message;
}

Error FromErrorCode(std::error_code ec) {
  std::string msg = TidyErrorMessage(ec.message());
  ErrorKind kind = ErrorKind::kOther;
  // std::errc compares by portable condition, so system category codes can match here as well as
  // errno values.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
    kind = ErrorKind::kNotFound;
  else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    kind = ErrorKind::kPermission;
  else if (ec == std::errc::timed_out)
    kind = ErrorKind::kTimeout;
  return Error(std::move(msg), kind);
}

Error FromErrno(int err) { return FromErrorCode(std::error_code(err, std::generic_category())); }

}  // namespace tidyhawk
