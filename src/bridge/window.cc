#include "bridge/window.h"

#include <cctype>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/build.h"
#include "bridge/open_url.h"

namespace tidyhawk::bridge {
namespace {

std::string AnswerText(const Json& answer) noexcept {
  try {
    return DumpJson(answer);
  } catch (...) {
    return {};
  }
}

// The id of a call too deep to parse whole: the top-level object is read with
// every array and object inside it discarded as it is met, so nothing deep is
// ever built (the parser itself keeps its nesting on the heap). nullopt when
// the text is not a JSON object; null when it has no plain id.
std::optional<Json> ShallowId(std::string_view text) {
  Json top = Json::parse(
      text,
      [](int depth, Json::parse_event_t event, Json&) {
        return depth == 0 || (event != Json::parse_event_t::object_start &&
                              event != Json::parse_event_t::array_start);
      },
      /*allow_exceptions=*/false);
  if (!top.is_object()) return std::nullopt;
  auto it = top.find("id");
  if (it == top.end() || it->is_structured() || it->is_discarded()) return Json(nullptr);
  return *it;
}

}  // namespace

bool NestedDeeperThan(std::string_view text, std::size_t limit) noexcept {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

bool IsWebAddress(const std::string& url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  if (!starts("http://") && !starts("https://")) return false;
  // Control characters and blanks never belong in an address handed to the
  // system's opener.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

Window::Window(const Bridge& bridge, WindowOptions options)
    : bridge_(bridge), options_(std::move(options)) {}

Window::~Window() { Close(); }

void Window::Attach(Sender sender) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  ++page_;
  sender_ = std::move(sender);
  ready_ = false;
  std::erase_if(pending_, [](const Outbound& m) { return m.page != 0; });
}

void Window::Detach() {
  std::lock_guard lock(mu_);
  ++page_;
  sender_ = nullptr;
  ready_ = false;
  std::erase_if(pending_, [](const Outbound& m) { return m.page != 0; });
}

void Window::Receive(std::string_view text) noexcept {
  try {
    if (NestedDeeperThan(text, kMaxMessageDepth)) {
      auto id = ShallowId(text);
      if (!id) return;
      std::uint64_t page;
      {
        std::lock_guard lock(mu_);
        if (closed_) return;
        page = page_;
      }
      send(AnswerText(Json{{"id", std::move(*id)},
                           {"error", fmt::format("malformed call: nested more than {} levels deep",
                                                 kMaxMessageDepth)}}),
           page);
      return;
    }
    Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) return;
    if (auto it = message.find("ready"); it != message.end() && !message.contains("name")) {
      if (!it->is_boolean() || !it->get<bool>()) return;
      std::lock_guard lock(mu_);
      if (closed_ || ready_ || !sender_) return;
      ready_ = true;
      // Everything that waited goes out in the order it was sent.
      while (!pending_.empty()) {
        sender_(std::move(pending_.front().text));
        pending_.pop_front();
      }
      return;
    }
    std::uint64_t page;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      page = page_;
    }
    start(std::move(message), page);
  } catch (...) {
    // Out of memory while parsing: the message is lost, the window goes on.
  }
}

void Window::start(Json call, std::uint64_t page) {
  Json id = call.contains("id") ? call["id"] : Json(nullptr);
  std::string refusal;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (running_ >= options_.MaxRunningCalls) {
      refusal = "too many calls at once";
    } else {
      ++running_;
    }
  }
  if (refusal.empty()) {
    try {
      std::thread([this, call = std::move(call), page]() mutable noexcept {
        run(std::move(call), page);
      }).detach();
      return;
    } catch (const std::system_error& e) {
      refusal = fmt::format("cannot start the call: {}", e.what());
    }
    std::lock_guard lock(mu_);
    --running_;
    idle_.notify_all();
  }
  send(AnswerText(Json{{"id", id}, {"error", refusal}}), page);
}

void Window::run(Json call, std::uint64_t page) noexcept {
  {
    std::string text = AnswerText(bridge_.Dispatch(call));
    call = Json();
    if (!text.empty()) send(std::move(text), page);
  }
  // The last touch of `this`: Close may destroy the window as soon as the
  // lock is released.
  std::lock_guard lock(mu_);
  --running_;
  idle_.notify_all();
}

void Window::send(std::string text, std::uint64_t page) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  if (page != 0 && page != page_) return;  // that page is gone
  if (ready_ && sender_) {
    sender_(std::move(text));
  } else {
    pending_.push_back({std::move(text), page});
  }
}

void Window::Close() {
  root_->Cancel();
  std::unique_lock lock(mu_);
  closed_ = true;
  sender_ = nullptr;
  ready_ = false;
  pending_.clear();
  idle_.wait(lock, [this] { return running_ == 0; });
}

std::size_t Window::RunningCalls() const {
  std::lock_guard lock(mu_);
  return running_;
}

void Window::Emit(std::string_view name, const Json& data) {
  try {
    Json event = Json::object();
    event["event"] = std::string(name);
    event["data"] = data;
    send(DumpJson(event), 0);
  } catch (...) {
    // Out of memory: an event is lost rather than the worker that sent it.
  }
}

Context::Ptr Window::NewContext() { return root_->Derive(); }

std::string Window::BuildType() const { return std::string(BuildTypeName()); }

Status Window::OpenURL(const std::string& url) {
  if (!IsWebAddress(url)) return Fail(fmt::format("cannot open {}: not a web address", url));
  if (options_.OpenUrl) return options_.OpenUrl(url);
  return bridge::OpenURL(url);
}

void Window::Quit() {
  if (options_.Quit) options_.Quit();
}

}  // namespace tidyhawk::bridge
