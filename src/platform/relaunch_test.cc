#include "platform/relaunch.h"

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace tidyhawk::platform {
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
}  // namespace tidyhawk::platform

namespace tidyhawk::platform {
namespace {

TEST(ProgramBeside, NamesTheProgramInTheRunningExecutablesFolder) {
  auto self = RunningExecutablePath();
  ASSERT_TRUE(self) << self.error().message();
  auto cli = ProgramBeside("tidyhawk-cli");
  ASSERT_TRUE(cli) << cli.error().message();
  const std::string name = OSKey() == "windows" ? "tidyhawk-cli.exe" : "tidyhawk-cli";
  const size_t slash = self->find_last_of(OSKey() == "windows" ? "\\/" : "/");
  EXPECT_EQ(*cli, self->substr(0, slash + 1) + name);
}

}  // namespace
}  // namespace tidyhawk::platform
