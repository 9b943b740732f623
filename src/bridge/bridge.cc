/*
 * Keeps a table of handlers keyed "module.type.method" and runs them on request. Dispatch checks
 * the call object, hands the name and arguments to Call, and wraps the outcome as an answer
 * holding the caller's id with either a result or an error. Binding takes the table's lock
 * exclusively and lookups share it. An exception from a handler ends in Call as an ordinary
 * failure, so the page gets an error answer for it.
 */
#include "bridge/bridge.h"

#include <exception>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "bridge/args.h"

namespace tidyhawk::bridge {
namespace {

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s.front())) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// What escaped a handler, as a plain message for the page.
Error FromException(std::exception_ptr ex) noexcept {
  try {
    // A throw inside a catch clause skips its sibling clauses, so the outer try is what catches
    // it; escaping this noexcept function would end the program.
    try {
      // Rethrown to sort by type: the std::exception clause must come after the two classes
      // derived from it.
      std::rethrow_exception(ex);
    } catch (const std::bad_alloc&) {
      return Error("out of memory");
    } catch (const nlohmann::json::exception& e) {
      return Error(fmt::format("invalid value: {}", JsonErrorMessage(e.what())));
    } catch (const std::exception& e) {
      std::string what = e.what();
      return Error(what.empty() ? std::string("internal error") : fmt::format("internal error: {}", what));
    } catch (...) {
      return Error("internal error");
    }
  } catch (...) {
    // Building the message itself ran out of memory.
    return Error();
  }
}

Json ErrorAnswer(const Json& id, const std::string& message, ErrorKind kind = ErrorKind::kOther) {
  Json answer = Json::object();
  answer["id"] = id;
  // An empty message, such as that of the default Error from FromException, is replaced so that
  // the page still gets some text.
  answer["error"] = message.empty() ? std::string("internal error") : message;
  if (std::string_view name = ErrorKindName(kind); !name.empty()) answer["errorKind"] = std::string(name);
  return answer;
}

}  // namespace

Status Bridge::Bind(std::string_view module, std::string_view type, std::string_view method,
                    Handler handler) {
  // Identifiers hold no dots, so the joined name splits in only one way and two different triples
  // cannot share a key.
  if (!IsIdentifier(module) || !IsIdentifier(type) || !IsIdentifier(method))
    return Fail(fmt::format("cannot bind \"{}.{}.{}\": not a valid name", module, type, method));
  // front() is valid because empty names were refused above; a lower-case or underscore start
  // stops here.
  if (!(method.front() >= 'A' && method.front() <= 'Z'))
    return Fail(fmt::format("cannot bind \"{}.{}.{}\": internal methods are not callable from the page",
                            module, type, method));
  if (!handler) return Fail(fmt::format("cannot bind \"{}.{}.{}\": no handler", module, type, method));
  std::string name = fmt::format("{}.{}.{}", module, type, method);
  // Held over both the check and the insert, so two threads binding one name cannot both succeed.
  std::unique_lock lock(mu_);
  if (handlers_.contains(name)) return Fail(fmt::format("cannot bind \"{}\": already bound", name));
  handlers_.emplace(std::move(name), std::move(handler));
  return Ok();
}

Result<Json> Bridge::Call(std::string_view name, const Json& args) const noexcept {
  try {
    Handler handler;
    {
      std::shared_lock lock(mu_);
      auto it = handlers_.find(name);
      if (it == handlers_.end()) return Fail(fmt::format("unknown method \"{}\"", name));
      handler = it->second;  // a copy: the lock is not held while the method runs
    }
    return handler(args);
  } catch (...) {
    return Fail(FromException(std::current_exception()));
  }
}

Json Bridge::Dispatch(const Json& call) const noexcept {
  try {
    Json id = nullptr;
    if (!call.is_object()) return ErrorAnswer(id, "malformed call: expected an object");
    // Read before the other checks so that their refusals carry the caller's id; without one it
    // stays null.
    if (auto it = call.find("id"); it != call.end()) id = *it;
    auto name = call.find("name");
    if (name == call.end() || !name->is_string())
      return ErrorAnswer(id, "malformed call: missing method name");
    static const Json kNoArgs = Json::array();
    const Json* args = &kNoArgs;
    // Missing and null args both mean an empty array.
    if (auto it = call.find("args"); it != call.end() && !it->is_null()) {
      if (!it->is_array()) return ErrorAnswer(id, "malformed call: arguments must be an array");
      args = &*it;
    }
    Result<Json> result = Call(name->get_ref<const std::string&>(), *args);
    if (!result) return ErrorAnswer(id, result.error().message(), result.error().kind());
    Json answer = Json::object();
    answer["id"] = std::move(id);
    answer["result"] = std::move(*result);
    return answer;
  } catch (...) {
    // Only allocation can fail here; try the smallest answer that still
    // carries the id, so that the page's promise is settled.
    try {
      Json id = call.is_object() && call.contains("id") ? call["id"] : Json(nullptr);
      return ErrorAnswer(id, FromException(std::current_exception()).message());
    } catch (...) {
      // A null value needs no allocation, so this last resort does not fail in turn.
      return Json();
    }
  }
}

bool Bridge::Has(std::string_view name) const {
  std::shared_lock lock(mu_);
  return handlers_.find(name) != handlers_.end();
}

std::vector<std::string> Bridge::Names() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

}  // namespace tidyhawk::bridge
