// The table of methods the page may call, and the dispatch of one call message
// to an answer. Transport-free: the shells move the JSON text, Window (window.h)
// runs each call on its own thread and orders what goes back.
#pragma once

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tidyhawk::bridge {

// A bound method. `args` is the call's JSON array (possibly empty). The handler
// may throw; Dispatch turns anything that escapes into an error answer.
using Handler = std::function<Result<Json>(const Json& args)>;

// Thread-safe: Bind and Dispatch may be called from any thread, Dispatch from
// many at once. Handlers run on the caller's thread, concurrently with each
// other; each service guards its own state.
class Bridge {
 public:
  // Makes `module.type.method` callable. Fails when a part is not a plain
  // identifier, when the method name does not begin with an upper-case letter
  // (internal operations are never reachable from the page), when the handler
  // is empty, or when the name is already bound.
  Status Bind(std::string_view module, std::string_view type, std::string_view method,
              Handler handler);

  // Answers one call message {"id", "name", "args"}: {"id", "result"} or
  // {"id", "error": text[, "errorKind": name]} (the error's kind as
  // ErrorKindName gives it, left out for kOther). Never throws and never fails to answer: a malformed
  // call, an unknown name, an undecodable argument and any exception that
  // escapes the handler (including std::bad_alloc) become an error answer.
  // A message without an id is answered with a null id.
  Json Dispatch(const Json& call) const noexcept;

  // Runs the handler bound to `name` with `args`; the same noexcept boundary.
  Result<Json> Call(std::string_view name, const Json& args) const noexcept;

  bool Has(std::string_view name) const;
  // Every bound name, sorted.
  std::vector<std::string> Names() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Handler, std::less<>> handlers_;  // guarded by mu_
};

}  // namespace tidyhawk::bridge
