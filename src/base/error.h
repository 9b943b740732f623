// Error values and Result<T>. Nothing is thrown across a module boundary: a
// fallible operation returns Result<T> (a value or an Error) or Status.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace tidyhawk {

// What kind of failure an error is, for callers that must tell them apart.
// Translated once where the OS error is read (see FromErrorCode).
enum class ErrorKind {
  kOther,
  kNotFound,       // the file, folder or key does not exist
  kPermission,     // access denied
  kCancelled,      // the operation's context was cancelled
  kTimeout,        // a time limit was reached
  kUnreachable,    // a server gave no usable answer (offline, refused, TLS, HTTP error)
  kAlreadyDone,    // the action was taken before and cannot be taken again (an undone clean)
  kInvalid,        // a value the caller gave is not accepted (an unknown key or id, a bad setting)
  kBadSettings,    // the settings file exists but cannot be read or used
  kProtected,      // a place never touched: the home itself, a drive's top, a system folder
  kNotOwned,       // outside the home and not the user's own
  kNoTrash,        // its drive has no usable trash (only deleting for good would free it)
};

// The kind's name as the page receives it ("notFound", "unreachable"...);
// empty for kOther.
std::string_view ErrorKindName(ErrorKind kind);

// A plain lower-case message without a final full stop. An error made by Wrap
// keeps its cause for inspection; its message is "context: cause".
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // "context: cause". The kind is the cause's kind.
  static Error Wrap(std::string_view context, const Error& cause);
  // The same with a kind of its own in place of the cause's.
  static Error Wrap(std::string_view context, const Error& cause, ErrorKind kind);

  const std::string& message() const { return message_; }
  // The kind of this error; a wrapped error reports its cause's kind.
  ErrorKind kind() const { return kind_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain (this one when nothing is wrapped).
  const Error& root() const;

  bool IsNotFound() const { return kind_ == ErrorKind::kNotFound; }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message,
                                   ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// "context: cause", keeping the cause.
inline std::unexpected<Error> FailWrap(std::string_view context, const Error& cause) {
  return std::unexpected(Error::Wrap(context, cause));
}

// "context: cause", of the given kind.
inline std::unexpected<Error> FailWrap(std::string_view context, const Error& cause, ErrorKind kind) {
  return std::unexpected(Error::Wrap(context, cause, kind));
}

inline Status Ok() { return {}; }

// A system's or library's message in the form of ours: trailing full stops,
// line breaks and blanks dropped, and the first letter lower-cased unless the
// first word is an acronym ("SSL certificate problem" stays).
std::string TidyErrorMessage(std::string message);

// An error from an OS error code: the message is the system's text, tidied
// (TidyErrorMessage); ENOENT/ENOTDIR (and their Windows forms) give kNotFound,
// EACCES/EPERM kPermission.
Error FromErrorCode(std::error_code ec);
// The same for an errno value.
Error FromErrno(int err);

}  // namespace tidyhawk
