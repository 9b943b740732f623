#include "updater/relaunch.h"

#include <gtest/gtest.h>

#include "platform/paths.h"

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

namespace tidyhawk::updater {
namespace {

TEST(ProgramBeside, NamesTheProgramInTheRunningExecutablesFolder) {
  auto self = RunningExecutablePath();
  ASSERT_TRUE(self) << self.error().message();
  auto cli = ProgramBeside("tidyhawk-cli");
  ASSERT_TRUE(cli) << cli.error().message();
  const std::string name = platform::OSKey() == "windows" ? "tidyhawk-cli.exe" : "tidyhawk-cli";
  const size_t slash = self->find_last_of(platform::OSKey() == "windows" ? "\\/" : "/");
  EXPECT_EQ(*cli, self->substr(0, slash + 1) + name);
}

}  // namespace
}  // namespace tidyhawk::updater
