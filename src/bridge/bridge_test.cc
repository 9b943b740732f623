/*
 * Drives the bridge from the page's side: call messages go in as JSON text, and the answers must
 * match the expected text exactly. One shared set of handlers gives plain results, returned errors
 * and escaping exceptions, and a table sends calls for them through Dispatch. Two further tables
 * fix the wording of refused binds and of argument decoding, the latter without a Bridge. Because
 * whole messages are compared, changing an error text means changing its table row too.
 */
#include "bridge/bridge.h"

#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/args.h"

namespace tidyhawk::bridge {
namespace {

// A struct argument for the Save handler. The JSON library finds from_json by argument-dependent
// lookup, so the two must stay in the same namespace.
struct Settings {
  bool skip_confirm = false;
  int log_retention_days = 0;
};
// Both steps throw on bad input: at() when the key is absent, get_to() when the type is wrong.
// Fields are read in this order, so an empty object is reported as lacking skip_confirm (case 29).
void from_json(const Json& j, Settings& s) {
  j.at("skip_confirm").get_to(s.skip_confirm);
  j.at("log_retention_days").get_to(s.log_retention_days);
}

// A bridge bound the way the program binds its services: typed callables
// wrapped by MakeHandler, plus raw handlers that misbehave.
void BindTestMethods(Bridge& b) {
  // The error text is streamed only when the expectation fails, so error() is not read after a
  // successful bind.
  auto bind = [&](std::string_view type, std::string_view method, Handler h) {
    auto s = b.Bind("services", type, method, std::move(h));
    EXPECT_TRUE(s.has_value()) << s.error().message();
  };
  // A ";" follows each item, so the answer shows both count and order: ["a","b"] becomes "a;b;".
  bind("Echo", "Join", MakeHandler([](std::vector<std::string> ids) {
         std::string out;
         for (auto& id : ids) out += id + ";";
         return out;
       }));
  // A callable that returns nothing must still be answered, with a null result.
  bind("Echo", "Nothing", MakeHandler([] {}));
  // Fails without naming a kind, so the answer in case 4 has no "errorKind".
  bind("Echo", "Refuse", MakeHandler([]() -> Status { return Fail("a scan is already running"); }));
  bind("Echo", "Offline", MakeHandler([]() -> Result<bool> {
         // The inner error is a timeout but the wrapper names its own kind. The answer must join
         // both texts with ": " and carry the outer kind, "unreachable".
         return FailWrap("could not reach the update server", Error("timeout", ErrorKind::kTimeout),
                         ErrorKind::kUnreachable);
       }));
  // An errno value has to supply both parts of the answer: the text and the kind "notFound".
  bind("Echo", "NoFile", MakeHandler([]() -> Status { return Fail(FromErrno(ENOENT)); }));
  // Doubling proves that the decoded number was used: 21 gives 42, and 3.0 is accepted as the
  // integer 3 and gives 6.
  bind("Echo", "Size", MakeHandler([](std::int64_t n) -> Result<std::int64_t> { return n * 2; }));
  // A null argument decodes to an empty optional, which makes "none" the answer.
  bind("Echo", "Maybe", MakeHandler([](std::optional<std::string> s) { return s.value_or("none"); }));
  // Answers under other key names than it receives, so an echo of the argument could not pass for
  // a decoded struct.
  bind("Echo", "Save", MakeHandler([](Settings s) {
         return Json{{"skip", s.skip_confirm}, {"days", s.log_retention_days}};
       }));
  // Two parameters of different types, so that a decoding error has to name the right position:
  // [true,"x"] fails at argument 2, [1,2] at argument 1.
  bind("Echo", "Flag", MakeHandler([](bool on, double ratio) { return on ? ratio : -ratio; }));
  // The Broken handlers are bound without MakeHandler, so what they throw meets the bridge's own
  // exception boundary.
  bind("Broken", "Throws", [](const Json&) -> Result<Json> { throw std::runtime_error("boom"); });
  bind("Broken", "NoMemory", [](const Json&) -> Result<Json> { throw std::bad_alloc(); });
  // With no arguments at(0) throws as well, which gives case 33 a second kind of library error
  // from the same handler.
  bind("Broken", "BadType", [](const Json& args) -> Result<Json> {
    return Json(args.at(0).get<std::string>());  // throws a nlohmann type error on a number
  });
  // An int is not a std::exception and has no what(), so the answer can only be the bare "internal
  // error".
  bind("Broken", "Int", [](const Json&) -> Result<Json> { throw 42; });
}

// Sends every row through a single bridge, so a call that ends in an exception must also leave it
// able to answer the rows after it.
TEST(BridgeTest, DispatchAnswers) {
  Bridge b;
  BindTestMethods(b);
  struct Case {
    const char* call;
    const char* answer;
  };
  // Number limits are part of the table: case 25 passes 18446744073709551615, which is 2^64-1 and
  // above the int64_t maximum of 9223372036854775807, so it must be refused rather than wrapped.
  const Case cases[] = {
      {R"({"id":1,"name":"services.Echo.Join","args":[["a","b"]]})", R"({"id":1,"result":"a;b;"})"},
      {R"({"id":2,"name":"services.Echo.Nothing","args":[]})", R"({"id":2,"result":null})"},
      {R"({"id":3,"name":"services.Echo.Nothing"})", R"({"id":3,"result":null})"},
      {R"({"id":4,"name":"services.Echo.Refuse","args":[]})",
       R"({"id":4,"error":"a scan is already running"})"},
      // The kind of an error travels beside its text, for the page to tell failures apart.
      {R"({"id":40,"name":"services.Echo.Offline","args":[]})",
       R"({"id":40,"error":"could not reach the update server: timeout","errorKind":"unreachable"})"},
      {R"({"id":41,"name":"services.Echo.NoFile","args":[]})",
       R"({"id":41,"error":"no such file or directory","errorKind":"notFound"})"},
      {R"({"id":5,"name":"services.Echo.Size","args":[21]})", R"({"id":5,"result":42})"},
      {R"({"id":6,"name":"services.Echo.Size","args":[3.0]})", R"({"id":6,"result":6})"},
      {R"({"id":7,"name":"services.Echo.Maybe","args":[null]})", R"({"id":7,"result":"none"})"},
      {R"({"id":8,"name":"services.Echo.Save","args":[{"skip_confirm":true,"log_retention_days":9}]})",
       R"({"id":8,"result":{"skip":true,"days":9}})"},
      {R"({"id":9,"name":"services.Echo.Flag","args":[false,0.5]})", R"({"id":9,"result":-0.5})"},
      {R"({"id":"x","name":"services.Echo.Nothing","args":[]})", R"({"id":"x","result":null})"},
      // unknown names, internal names, malformed calls
      {R"({"id":10,"name":"services.Echo.Missing","args":[]})",
       R"({"id":10,"error":"unknown method \"services.Echo.Missing\""})"},
      {R"({"id":11,"name":"services.Echo.join","args":[[]]})",
       R"({"id":11,"error":"unknown method \"services.Echo.join\""})"},
      {R"({"id":12,"args":[]})", R"({"id":12,"error":"malformed call: missing method name"})"},
      {R"({"id":13,"name":"services.Echo.Nothing","args":{}})",
       R"({"id":13,"error":"malformed call: arguments must be an array"})"},
      {R"({"name":"services.Echo.Nothing"})", R"({"id":null,"result":null})"},
      {R"([1,2])", R"({"id":null,"error":"malformed call: expected an object"})"},
      // undecodable arguments never reach the method
      {R"({"id":20,"name":"services.Echo.Join","args":[]})",
       R"({"id":20,"error":"expected 1 argument, got 0"})"},
      {R"({"id":21,"name":"services.Echo.Join","args":[["a"],2]})",
       R"({"id":21,"error":"expected 1 argument, got 2"})"},
      {R"({"id":22,"name":"services.Echo.Join","args":[7]})",
       R"({"id":22,"error":"argument 1: expected an array of strings, got number"})"},
      {R"({"id":23,"name":"services.Echo.Join","args":[["a",null]]})",
       R"({"id":23,"error":"argument 1: item 2: expected a string, got null"})"},
      {R"({"id":24,"name":"services.Echo.Size","args":[1.5]})",
       R"({"id":24,"error":"argument 1: expected an integer, got 1.5"})"},
      {R"({"id":25,"name":"services.Echo.Size","args":[18446744073709551615]})",
       R"({"id":25,"error":"argument 1: 18446744073709551615 is out of range"})"},
      {R"({"id":26,"name":"services.Echo.Flag","args":[true,"x"]})",
       R"({"id":26,"error":"argument 2: expected a number, got string"})"},
      {R"({"id":27,"name":"services.Echo.Flag","args":[1,2]})",
       R"({"id":27,"error":"argument 1: expected a boolean, got number"})"},
      {R"({"id":28,"name":"services.Echo.Save","args":[{"skip_confirm":"yes","log_retention_days":1}]})",
       R"({"id":28,"error":"argument 1: type must be boolean, but is string"})"},
      {R"({"id":29,"name":"services.Echo.Save","args":[{}]})",
       R"({"id":29,"error":"argument 1: key 'skip_confirm' not found"})"},
      // whatever escapes a handler becomes an error answer
      {R"({"id":30,"name":"services.Broken.Throws","args":[]})",
       R"({"id":30,"error":"internal error: boom"})"},
      {R"({"id":31,"name":"services.Broken.NoMemory","args":[]})", R"({"id":31,"error":"out of memory"})"},
      {R"({"id":32,"name":"services.Broken.BadType","args":[5]})",
       R"({"id":32,"error":"invalid value: type must be string, but is number"})"},
      {R"({"id":33,"name":"services.Broken.BadType","args":[]})",
       R"({"id":33,"error":"invalid value: array index 0 is out of range"})"},
      {R"({"id":34,"name":"services.Broken.Int","args":[]})", R"({"id":34,"error":"internal error"})"},
  };
  for (const auto& c : cases) {
    // Names the call in a failure report, since all rows share one expectation.
    SCOPED_TRACE(c.call);
    // Comparing text instead of JSON values also fixes the order of keys, "id" first, and how
    // numbers are written.
    EXPECT_EQ(DumpJson(b.Dispatch(Json::parse(c.call))), c.answer);
  }
}

// Refused binds must give the exact reason and leave the table of methods as it was.
TEST(BridgeTest, BindRefusesInternalAndInvalidNames) {
  Bridge b;
  auto ok = [](const Json&) -> Result<Json> { return Json(nullptr); };
  // Also the setup for the "already bound" row below, which repeats this name.
  EXPECT_TRUE(b.Bind("services", "ScannerService", "StartScan", ok).has_value());
  struct Case {
    const char *module, *type, *method, *message;
  };
  // The name is checked part by part: "Scanner.Service" is refused because its dot would make the
  // joined name read as four parts.
  const Case cases[] = {
      {"services", "ScannerService", "begin",
       "cannot bind \"services.ScannerService.begin\": internal methods are not callable from the page"},
      {"services", "ScannerService", "_Start", "cannot bind \"services.ScannerService._Start\": "
                                               "internal methods are not callable from the page"},
      {"services", "ScannerService", "StartScan",
       "cannot bind \"services.ScannerService.StartScan\": already bound"},
      {"services", "Scanner.Service", "Go", "cannot bind \"services.Scanner.Service.Go\": not a valid name"},
      {"", "ScannerService", "Go", "cannot bind \".ScannerService.Go\": not a valid name"},
      {"services", "ScannerService", "", "cannot bind \"services.ScannerService.\": not a valid name"},
  };
  for (const auto& c : cases) {
    auto s = b.Bind(c.module, c.type, c.method, ok);
    // Stops the test here on an unexpected success, because error() on the next line needs a
    // failed status.
    ASSERT_FALSE(s.has_value()) << c.method;
    EXPECT_EQ(s.error().message(), c.message);
  }
  // The names are well formed and unused, so only the empty handler can be the reason for refusal.
  EXPECT_FALSE(b.Bind("services", "X", "Y", Handler()).has_value());
  // One name remains after seven refused binds, so none of them left an entry behind.
  EXPECT_EQ(b.Names(), std::vector<std::string>{"services.ScannerService.StartScan"});
  EXPECT_TRUE(b.Has("services.ScannerService.StartScan"));
  EXPECT_FALSE(b.Has("services.ScannerService.begin"));
}

// Decodes argument lists directly, covering a list, an optional and narrow integers.
TEST(ArgsTest, DecodeArgsTable) {
  auto three = DecodeArgs<std::string, std::vector<std::int64_t>, std::optional<bool>>(
      Json::parse(R"(["a",[1,2],null])"));
  ASSERT_TRUE(three.has_value()) << three.error().message();
  EXPECT_EQ(std::get<0>(*three), "a");
  EXPECT_EQ(std::get<1>(*three), (std::vector<std::int64_t>{1, 2}));
  // JSON null in an optional's place decodes successfully to an empty optional.
  EXPECT_FALSE(std::get<2>(*three).has_value());

  struct Case {
    const char* args;
    const char* message;
  };
  // Positions in messages count from 1, for arguments and for items: in ["a",[1,"2"],true] the
  // string "2" is item 2 of argument 2.
  const Case cases[] = {
      {R"({"a":1})", "arguments: expected an array, got object"},
      {R"(["a",[1,"2"],true])", "argument 2: item 2: expected an integer, got string"},
      {R"(["a",[1],1])", "argument 3: expected a boolean or null, got number"},
      {R"([5,[1],true])", "argument 1: expected a string, got number"},
  };
  for (const auto& c : cases) {
    auto r = DecodeArgs<std::string, std::vector<std::int64_t>, std::optional<bool>>(Json::parse(c.args));
    ASSERT_FALSE(r.has_value()) << c.args;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // 4294967296 is 2^32; cut down to 32 bits it would silently become 0, so it has to be refused.
  auto small = DecodeArgs<std::int32_t>(Json::parse("[4294967296]"));
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().message(), "argument 1: 4294967296 is out of range");
  // A plain conversion would turn -1 into 4294967295, so a negative number for an unsigned
  // parameter is an error too.
  auto negative = DecodeArgs<std::uint32_t>(Json::parse("[-1]"));
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().message(), "argument 1: -1 is out of range");
}

}  // namespace
}  // namespace tidyhawk::bridge
