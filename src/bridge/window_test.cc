/*
 * Runs a Window against a real Bridge, with Page standing in for the browser side by recording
 * what the Sender delivers. Calls run on their own threads, so the tests steer them with flags, a
 * Gate and RunningCalls, and wait for messages instead of assuming when they arrive. They cover
 * the order and queueing of messages, reloads, closing, the limits on running calls and nesting,
 * and the context functions offered to services. Handlers that need the window reach it through a
 * pointer set after binding.
 */
#include "bridge/window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge/args.h"
#include "bridge/open_url.h"

namespace tidyhawk::bridge {
namespace {

using namespace std::chrono_literals;

// What the page received, in order.
class Page {
 public:
  // Runs with the window's lock held, on whichever thread is sending, so it only stores the
  // message and wakes a waiter. It captures this, so the Page must stay alive while a window can
  // still send to it.
  Window::Sender Sender() {
    return [this](std::string text) {
      std::lock_guard lock(mu_);
      got_.push_back(Json::parse(text));
      cv_.notify_all();
    };
  }
  // Waits until `n` messages have arrived (or fails after a generous limit).
  std::vector<Json> WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    // Waits for at least `n`, so more may be returned; callers that need an exact count check the
    // size. After a timeout the test is marked failed but goes on with what has arrived.
    EXPECT_TRUE(cv_.wait_for(lock, 10s, [&] { return got_.size() >= n; }))
        << "got " << got_.size() << " of " << n;
    return got_;
  }
  // A snapshot without waiting, for showing that nothing has been delivered.
  std::vector<Json> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> got_;
};

// Without `args` the call carries an empty array, which fits handlers that take no parameters.
std::string CallText(int id, const std::string& name, Json args = Json::array()) {
  return DumpJson(Json{{"id", id}, {"name", name}, {"args", std::move(args)}});
}

// A gate a handler blocks on until the test opens it.
struct Gate {
  std::promise<void> open;
  // Shared so that several handlers can wait on one gate. It is declared after `open` because its
  // initializer uses that member. A gate opens once: a second set_value would throw.
  std::shared_future<void> opened = open.get_future().share();
};

TEST(WindowTest, EventsAndAnswersWaitForReadyThenKeepOrder) {
  Bridge b;
  // The handler is bound before the window exists, so it captures this pointer by reference; it
  // must be set before the first call is received.
  Window* w = nullptr;
  ASSERT_TRUE(b.Bind("services", "ScannerService", "StartScan", MakeHandler([&w] {
                 // These 51 events are sent from the call's own thread before the handler returns,
                 // so the answer must follow all of them.
                 for (int i = 0; i < 50; ++i) w->Emit("scan:progress", Json{{"percent", i}});
                 w->Emit("scan:complete", Json{{"cancelled", false}});
                 return std::string("done");
               })).has_value());
  Window window(b);
  w = &window;
  Page page;
  // An event belongs to no particular page, so the Attach below leaves it in the queue.
  window.Emit("scan:progress", Json{{"percent", -1}});  // before any page exists
  window.Attach(page.Sender());
  window.Receive(CallText(1, "services.ScannerService.StartScan"));
  // Nothing reaches a page before it says it is ready.
  while (window.RunningCalls() > 0) std::this_thread::sleep_for(1ms);
  // Receive raises the running count before it returns, and the count drops only after the answer
  // was sent. At zero, all 53 messages are therefore queued: 1 early event, 50 progress events, 1
  // completion and 1 answer.
  EXPECT_TRUE(page.Got().empty());

  // Flushes the queue on this thread, in the order the messages were sent.
  window.Receive(R"({"ready":true})");
  auto got = page.WaitFor(53);
  ASSERT_EQ(got.size(), 53u);
  EXPECT_EQ(got[0], (Json{{"event", "scan:progress"}, {"data", {{"percent", -1}}}}));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[1 + i]["data"]["percent"], i);
  EXPECT_EQ(got[51]["event"], "scan:complete");
  EXPECT_EQ(got[52], (Json{{"id", 1}, {"result", "done"}}));

  // Once ready, messages go straight out, still in order.
  window.Receive(CallText(2, "services.ScannerService.StartScan"));
  got = page.WaitFor(53 + 52);
  // The second run adds 52 messages after index 52: progress at 53 to 102, completion at 103 and
  // the answer at 104.
  EXPECT_EQ(got[53]["data"]["percent"], 0);
  EXPECT_EQ(got[103]["event"], "scan:complete");
  EXPECT_EQ(got[104], (Json{{"id", 2}, {"result", "done"}}));
}

TEST(WindowTest, SlowCallDoesNotBlockAnother) {
  Bridge b;
  Gate gate;
  std::atomic<bool> slow_started = false;
  ASSERT_TRUE(b.Bind("services", "CleanerService", "StartClean",
                     MakeHandler([&](std::vector<std::string>) -> Result<std::string> {
                       // Set before blocking, so the test sends the second call only when this one
                       // already occupies its thread.
                       slow_started = true;
                       gate.opened.wait();
                       return std::string("cleaned");
                     })).has_value());
  ASSERT_TRUE(b.Bind("services", "CleanerService", "CancelClean", MakeHandler([&] {
                 // Only this call opens the gate, so StartClean can finish only if CancelClean
                 // runs beside it.
                 gate.open.set_value();
               })).has_value());
  Window window(b);
  Page page;
  window.Attach(page.Sender());
  window.Receive(R"({"ready":true})");
  window.Receive(CallText(1, "services.CleanerService.StartClean", Json::array({Json::array({"r"})})));
  while (!slow_started) std::this_thread::sleep_for(1ms);
  // StartClean now waits for CancelClean; if calls were served one at a
  // time this would never finish.
  window.Receive(CallText(2, "services.CleanerService.CancelClean"));
  auto got = page.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  // Either answer may go out first once the gate opens.
  if (got[0]["id"] == 1) std::swap(got[0], got[1]);
  EXPECT_EQ(got[0], (Json{{"id", 2}, {"result", nullptr}}));
  EXPECT_EQ(got[1], (Json{{"id", 1}, {"result", "cleaned"}}));
}

TEST(WindowTest, UndecodableCallsAndGarbageAreHandled) {
  Bridge b;
  std::atomic<int> reached = 0;
  ASSERT_TRUE(b.Bind("services", "CleanerService", "StartClean",
                     MakeHandler([&](std::vector<std::string>) { ++reached; })).has_value());
  Window window(b);
  Page page;
  window.Attach(page.Sender());
  window.Receive(R"({"ready":true})");
  window.Receive("not json");
  window.Receive("[1,2]");
  // Without a "name" this counts as a ready message, and since its value is not the boolean true
  // it is dropped without an answer.
  window.Receive(R"({"ready":"yes"})");
  window.Receive(CallText(1, "services.CleanerService.StartClean", Json::array({"rule-id"})));
  window.Receive(CallText(2, "services.CleanerService.begin"));
  auto got = page.WaitFor(2);
  // The three bad messages are dealt with inside Receive, so an answer to one of them would
  // already have arrived and made the count larger.
  ASSERT_EQ(got.size(), 2u);
  // Keyed by id, because the two calls run on separate threads and may be answered in either
  // order.
  std::map<int, std::string> errors;
  for (auto& m : got) errors[m["id"].get<int>()] = m["error"].get<std::string>();
  EXPECT_EQ(errors[1], "argument 1: expected an array of strings, got string");
  EXPECT_EQ(errors[2], "unknown method \"services.CleanerService.begin\"");
  EXPECT_EQ(reached, 0);
}

// `depth` arrays inside one another around 1: "[[1]]" for 2.
std::string Nested(std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// Each text is tried with a limit equal to its depth, which must pass, and with one less, which
// must not, so the count has to be exact.
TEST(WindowTest, NestingDepthIsCountedOutsideStringsOnly) {
  const struct {
    std::string text;
    std::size_t depth;  // the deepest nesting
  } cases[] = {
      {"", 0},
      {"1", 0},
      {"{}", 1},
      {R"({"a":[{"b":[]}]})", 4},
      {Nested(64), 64},
      {Nested(65), 65},
      {R"(["[[[[", "{{{{"])", 1},
      {R"(["\"[[[[", "\\", [[]]])", 3},      // an escaped quote does not end the string
      {R"(["\\"], [[[]]])", 3},                // an escaped backslash does not hide the quote
      {"]]]]][[", 2},                           // stray closers do not earn depth
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(NestedDeeperThan(c.text, c.depth)) << c.text;
    // For depth 0 the subtraction would wrap to the largest size_t, and no text could exceed that
    // limit.
    if (c.depth > 0) {
      EXPECT_TRUE(NestedDeeperThan(c.text, c.depth - 1)) << c.text;
    }
  }
}

TEST(WindowTest, DeeplyNestedCallsAreRefusedWithTheirId) {
  Bridge b;
  std::atomic<int> reached = 0;
  // Takes any JSON value, so decoding refuses nothing here and only the depth check can keep a
  // call from being counted.
  ASSERT_TRUE(b.Bind("services", "X", "Take", MakeHandler([&](Json) {
                 ++reached;
                 return std::string("taken");
               })).has_value());
  Window window(b);
  Page page;
  window.Attach(page.Sender());
  window.Receive(R"({"ready":true})");
  const std::string refusal = "malformed call: nested more than 64 levels deep";
  // Builds the text by hand, so the id may be any JSON, even a nested one, and `tail` can add
  // members after the deep part. With argsDepth 64, Nested(62) inside two levels gives 64. The
  // depth must be at least 2, or the subtraction wraps.
  auto call = [](const std::string& id, std::size_t argsDepth, const std::string& tail = "") {
    // The call object is level 1, "args" level 2.
    return R"({"id":)" + id + R"(,"name":"services.X.Take","args":[)" + Nested(argsDepth - 2) + "]" + tail + "}";
  };
  // The deepest call allowed reaches its handler; one level more does not.
  window.Receive(call("1", 64));
  EXPECT_EQ(page.WaitFor(1)[0], (Json{{"id", 1}, {"result", "taken"}}));
  const struct {
    std::string text;
    Json id;
    // False where the text is not a complete JSON object, so there is no id to answer to.
    bool answered = true;
  } refused[] = {
      {call("2", 65), 2},
      {call(R"("two")", 100'000), "two"},
      {call("3", 100'000, R"(,"more":{"x":[1,2]})"), 3},
      {R"({"name":"services.X.Take","args":[)" + Nested(100'000) + "]}", nullptr},  // no id
      {call(R"({"k":1})", 100'000), nullptr},                                       // no plain id
      {call("[4]", 100'000), nullptr},
      {call(Nested(100'000), 3), nullptr},  // the id itself is the deep part
      {call("5", 100'000).substr(0, 150'000), nullptr, false},  // cut off: no object, nothing to answer
  };
  // Counts the answers so far, starting with the one for the deepest allowed call.
  std::size_t expected = 1;
  for (const auto& c : refused) {
    window.Receive(c.text);
    if (!c.answered) continue;
    // A refusal is sent from within Receive, not from a call's thread, so the newest message
    // belongs to this row.
    auto got = page.WaitFor(++expected);
    EXPECT_EQ(got.back(), (Json{{"id", c.id}, {"error", refusal}})) << c.text.substr(0, 80);
  }
  // Deep text that is not an object at all, and deep text in strings.
  window.Receive(Nested(100'000));
  // The 100,000 brackets sit inside a string and do not count; the real depth is 2, so the call is
  // dispatched.
  window.Receive(R"({"id":6,"name":"services.X.Take","args":[")" + std::string(100'000, '[') + R"("]})");
  auto got = page.WaitFor(++expected);
  EXPECT_EQ(got.back(), (Json{{"id", 6}, {"result", "taken"}}));
  // The window goes on serving.
  window.Receive(CallText(7, "services.X.Take", Json::array({1})));
  got = page.WaitFor(++expected);
  EXPECT_EQ(got.back(), (Json{{"id", 7}, {"result", "taken"}}));
  // Would also expose a late or extra answer to the texts that should get none.
  EXPECT_EQ(got.size(), expected);
  // Calls 1, 6 and 7 reached the handler; none of the refused ones did.
  EXPECT_EQ(reached, 3);
}

TEST(WindowTest, ReloadDropsAnswersOwedToTheOldPageButKeepsEvents) {
  Bridge b;
  Gate gate;
  std::atomic<bool> started = false;
  ASSERT_TRUE(b.Bind("services", "ScannerService", "StartScan", MakeHandler([&] {
                 started = true;
                 gate.opened.wait();
               })).has_value());
  Window window(b);
  Page old_page, new_page;
  window.Attach(old_page.Sender());
  window.Receive(R"({"ready":true})");
  window.Receive(CallText(1, "services.ScannerService.StartScan"));
  while (!started) std::this_thread::sleep_for(1ms);
  // The call remembers the page that made it. Detach and Attach both move the page number on, so
  // its answer no longer matches any current page.
  window.Detach();
  // Sent while no page is attached, so it is queued, and it survives the next Attach because it is
  // an event.
  window.Emit("scan:progress", 1);
  window.Attach(new_page.Sender());
  // Opened only after the new page is attached, so the old call's answer comes up while another
  // page is current.
  gate.open.set_value();
  while (window.RunningCalls() > 0) std::this_thread::sleep_for(1ms);
  // Ready is held back until the old call has ended; had its answer been queued, it would now be
  // delivered along with the event.
  window.Receive(R"({"ready":true})");
  auto got = new_page.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Json{{"event", "scan:progress"}, {"data", 1}}));
  EXPECT_TRUE(old_page.Got().empty());
}

TEST(WindowTest, CloseCancelsContextsAndWaitsForCalls) {
  Bridge b;
  Window* w = nullptr;
  std::atomic<bool> started = false, finished = false;
  // Ends only once its context is cancelled, so Close would wait forever if it did not cancel
  // before waiting.
  ASSERT_TRUE(b.Bind("services", "ScannerService", "StartScan", MakeHandler([&] {
                 auto ctx = w->NewContext();
                 started = true;
                 while (!ctx->Cancelled()) std::this_thread::sleep_for(1ms);
                 // Keeps the call running past the cancel, so a Close that did not wait would
                 // return before `finished` is set. It also gives Close time to mark the window
                 // closed before the answer is sent.
                 std::this_thread::sleep_for(20ms);
                 finished = true;
               })).has_value());
  auto window = std::make_unique<Window>(b);
  w = window.get();
  Page page;
  window->Attach(page.Sender());
  window->Receive(R"({"ready":true})");
  window->Receive(CallText(1, "services.ScannerService.StartScan"));
  while (!started) std::this_thread::sleep_for(1ms);
  window->Close();
  EXPECT_TRUE(finished);
  // A context made after Close comes from the cancelled root, so late work sees at once that it
  // should stop.
  EXPECT_TRUE(window->NewContext()->Cancelled());
  window->Receive(CallText(2, "services.ScannerService.StartScan"));  // ignored once closed
  EXPECT_EQ(window->RunningCalls(), 0u);
  // The destructor calls Close a second time, which must do no harm.
  window.reset();
  // The handler did return, but by then the window was closed, so its answer was dropped.
  EXPECT_TRUE(page.Got().empty());
}

TEST(WindowTest, TooManyCallsAtOnceAreRefused) {
  Bridge b;
  Gate gate;
  ASSERT_TRUE(b.Bind("services", "X", "Wait", MakeHandler([&] { gate.opened.wait(); })).has_value());
  WindowOptions options;
  options.MaxRunningCalls = 2;
  Window window(b, options);
  Page page;
  window.Attach(page.Sender());
  window.Receive(R"({"ready":true})");
  // The running count goes up inside Receive, before the thread starts, so the third call is
  // refused however slowly the first two get going.
  for (int id = 1; id <= 3; ++id) window.Receive(CallText(id, "services.X.Wait"));
  // The first two calls are held at the gate, so the refusal must be the first message.
  auto got = page.WaitFor(1);
  EXPECT_EQ(got[0], (Json{{"id", 3}, {"error", "too many calls at once"}}));
  gate.open.set_value();
  EXPECT_EQ(page.WaitFor(3).size(), 3u);
}

TEST(WindowTest, ContextServices) {
  Bridge b;
  std::vector<std::string> opened;
  int quits = 0;
  // Both hooks are replaced, so the test records addresses instead of starting a browser.
  Window window(b, WindowOptions{.Quit = [&] { ++quits; },
                                 .OpenUrl = [&](const std::string& url) -> Status {
                                   opened.push_back(url);
                                   return Ok();
                                 }});
  EXPECT_EQ(window.BuildType(), TIDYHAWK_DEV_BUILD ? "dev" : "production");
  EXPECT_TRUE(window.OpenURL("https://updates.example/desktop/tidyhawk/").has_value());
  // The scheme is matched without regard to case, and the address is passed on unchanged, as the
  // list of opened addresses confirms.
  EXPECT_TRUE(window.OpenURL("HTTP://example.org/a?b=c").has_value());
  // Besides other schemes, the rows cover a scheme with nothing after it, a blank inside the
  // address, and a web address that does not begin the text.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "trash:///", "https://",
                          "https://a b", "-n https://x", "ftp://x"}) {
    auto s = window.OpenURL(bad);
    ASSERT_FALSE(s.has_value()) << bad;
    EXPECT_EQ(s.error().message(), fmt::format("cannot open {}: not a web address", bad));
  }
  // Holds just the two accepted addresses, so a refused one never reaches the hook.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://updates.example/desktop/tidyhawk/",
                                              "HTTP://example.org/a?b=c"}));
  window.Quit();
  EXPECT_EQ(quits, 1);
  auto a = window.NewContext(), c = window.NewContext();
  // Cancelling one context must not reach its sibling; both derive separately from the window's
  // root.
  a->Cancel();
  EXPECT_FALSE(c->Cancelled());
}

}  // namespace
}  // namespace tidyhawk::bridge
