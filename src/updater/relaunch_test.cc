#include "updater/relaunch.h"

#include <gtest/gtest.h>

namespace tidyhawk::updater {
namespace {

// The command line the Windows restart builds; each is split back by the
// C runtime's rules into the items it came from.
TEST(WindowsCommandLine, QuotesWhatMustBeQuoted) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  } cases[] = {
      {{}, ""},
      {{"--port", "8123"}, "--port 8123"},
      {{""}, R"("")"},
      {{"a b", "tab\there"}, R"("a b" "tab	here")"},
      {{R"(C:\Program Files\Tidyhawk\)"}, R"("C:\Program Files\Tidyhawk\\")"},
      {{R"(C:\plain\path)"}, R"(C:\plain\path)"},
      {{R"(say "hi")"}, R"("say \"hi\"")"},
      {{R"(back\"quote)"}, R"("back\\\"quote")"},
      {{"--update-server", "https://staging.example/a b"}, R"(--update-server "https://staging.example/a b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsCommandLine(c.argv), c.line);
}

}  // namespace
}  // namespace tidyhawk::updater
