// tidyhawk-cli: scan and clean from a terminal, with the same objects the
// desktop program uses.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <CLI/CLI.hpp>

#include "app/format.h"
#include "app/wiring.h"

namespace tidyhawk::app {
namespace {

// Exit statuses, documented in --help.
constexpr int kExitOk = 0;
constexpr int kExitCleanErrors = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;

// The command line's window context: progress events become one rewritten
// status line on a terminal and nothing otherwise.
class TerminalContext final : public WindowContext {
 public:
  explicit TerminalContext(bool showProgress) : show_(showProgress), root_(Context::Background()) {}

  void Emit(std::string_view name, const Json& data) override {
    if (!show_) return;
    std::lock_guard lock(mu_);
    std::string line;
    if (name == "scan:progress") {
      line = fmt::format("Scanning… {}/{} rules, {} files, {}", data.value("rulesDone", 0),
                         data.value("rulesTotal", 0), GroupDigits(data.value("filesFound", int64_t{0})),
                         FormatBytes(data.value("bytesFound", int64_t{0})));
    } else if (name == "clean:progress") {
      line = fmt::format("Cleaning… {:.0f}% {} of {} files, {}  {}", data.value("percent", 0.0),
                         GroupDigits(data.value("filesDone", int64_t{0})),
                         GroupDigits(data.value("filesTotal", int64_t{0})),
                         FormatBytes(data.value("bytesCleaned", int64_t{0})), data.value("currentPath", ""));
    } else {
      return;
    }
    if (line.size() > 100) line.resize(100);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    dirty_ = true;
  }
  // Ends the status line so the next output starts on a fresh one.
  void EndLine() {
    std::lock_guard lock(mu_);
    if (dirty_) std::fprintf(stderr, "\r\033[K");
    dirty_ = false;
  }
  Context::Ptr NewContext() override { return root_->Derive(); }
  std::string BuildType() const override { return TIDYHAWK_DEV_BUILD ? "dev" : "production"; }
  Status OpenURL(const std::string&) override { return Fail("the command line opens no addresses"); }
  void Quit() override {}

 private:
  const bool show_;
  Context::Ptr root_;
  std::mutex mu_;
  bool dirty_ = false;  // guarded by mu_
};

void printScanTable(const scanner::ScanResult& r) {
  for (const auto& [category, rules] : r.Categories) {
    int64_t files = 0, bytes = 0;
    for (const auto& s : rules) files += s.FileCount, bytes += s.TotalSize;
    std::printf("%s  (%s files, %s)\n", category.c_str(), GroupDigits(files).c_str(), FormatBytes(bytes).c_str());
    for (const auto& s : rules)
      std::printf("  %-28s %-9s %12s files %12s\n", s.RuleID.c_str(), s.Risk.c_str(),
                  GroupDigits(s.FileCount).c_str(), FormatBytes(s.TotalSize).c_str());
  }
  std::printf("Total: %s files, %s%s (%.1f s)\n", GroupDigits(r.TotalFiles).c_str(),
              FormatBytes(r.TotalSize).c_str(), r.Cancelled ? ", cancelled" : "", r.Duration);
}

int runScan(App& app, TerminalContext& ctx, bool json) {
  auto r = app.scannerService.StartScan();
  ctx.EndLine();
  if (!r) {
    std::fprintf(stderr, "tidyhawk: %s\n", r.error().message().c_str());
    return kExitRefused;
  }
  if (json)
    std::printf("%s\n", DumpJson(Json(*r), 2).c_str());
  else
    printScanTable(*r);
  return kExitOk;
}

int runClean(App& app, TerminalContext& ctx, const std::vector<std::string>& ids, bool json, bool yes) {
  auto scan = app.scannerService.StartScan();
  ctx.EndLine();
  if (!scan) {
    std::fprintf(stderr, "tidyhawk: %s\n", scan.error().message().c_str());
    return kExitRefused;
  }
  // What the chosen rules would remove.
  std::map<std::string, const scanner::RuleSummary*> found;
  for (const auto& [cat, rules] : scan->Categories)
    for (const auto& s : rules) found[s.RuleID] = &s;
  auto offered = app.rulesService.RuleCategories();
  int64_t files = 0, bytes = 0;
  FILE* out = json ? stderr : stdout;
  for (const auto& id : ids) {
    if (!offered.contains(id)) {
      std::fprintf(stderr, "tidyhawk: unknown or not offered rule: %s\n", id.c_str());
      return kExitUsage;
    }
    auto it = found.find(id);
    int64_t n = it == found.end() ? 0 : it->second->FileCount;
    int64_t b = it == found.end() ? 0 : it->second->TotalSize;
    files += n, bytes += b;
    std::fprintf(out, "  %-28s %12s files %12s\n", id.c_str(), GroupDigits(n).c_str(), FormatBytes(b).c_str());
  }
  std::fprintf(out, "Would remove %s files, %s.\n", GroupDigits(files).c_str(), FormatBytes(bytes).c_str());
  if (!yes) {
    if (!isatty(STDIN_FILENO)) {
      std::fprintf(stderr, "tidyhawk: not confirmed (use --yes when not on a terminal)\n");
      return kExitRefused;
    }
    std::fprintf(stderr, "Proceed? [y/N] ");
    std::string answer;
    std::getline(std::cin, answer);
    if (answer != "y" && answer != "Y" && answer != "yes") {
      std::fprintf(stderr, "Nothing removed.\n");
      return kExitRefused;
    }
  }
  auto r = app.cleanerService->StartClean(ids);
  ctx.EndLine();
  if (!r) {
    std::fprintf(stderr, "tidyhawk: %s\n", r.error().message().c_str());
    return kExitRefused;
  }
  if (json) {
    std::printf("%s\n", DumpJson(Json(*r), 2).c_str());
  } else {
    std::printf("Removed %s files, freed %s (%s deleted outright); %s errors, %s skipped%s (%.1f s)\n",
                GroupDigits(r->FilesRemoved).c_str(), FormatBytes(r->BytesFreed).c_str(),
                FormatBytes(r->BytesReclaimed).c_str(), GroupDigits(r->Errors).c_str(),
                GroupDigits(r->Skipped).c_str(), r->Cancelled ? ", cancelled" : "", r->Duration);
    for (const auto& e : r->ErrorSamples) std::printf("  %s\n", e.c_str());
    if (!r->SessionID.empty()) std::printf("Session log: %s\n", r->SessionID.c_str());
  }
  return r->Errors > 0 ? kExitCleanErrors : kExitOk;
}

int run(int argc, char** argv) {
  CLI::App cli{"Tidyhawk: find and remove caches, logs and other files you no longer need.", "tidyhawk-cli"};
  cli.footer(
      "Exit status: 0 ok, 1 errors during a clean, 2 usage, 3 refused (not confirmed, or a scan or\n"
      "clean could not run). Cleaned files go to the trash, except for rules marked permanent.");
  cli.require_subcommand(1);
  bool json = false, yes = false;
  std::vector<std::string> ids;
  auto* scan = cli.add_subcommand("scan", "scan and show what each rule found");
  scan->add_flag("--json", json, "print the scan result as JSON");
  auto* clean = cli.add_subcommand("clean", "scan, then remove what the given rules found");
  clean->add_option("RULE_ID", ids, "ids of the rules to clean")->required();
  clean->add_flag("--json", json, "print the clean result as JSON");
  clean->add_flag("--yes,-y", yes, "do not ask for confirmation");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = cli.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }

  TerminalContext ctx(isatty(STDERR_FILENO) != 0);
  App app;
  app.OnStartup(&ctx);
  app.cleanerService->waitForPruning();
  if (*scan) return runScan(app, ctx, json);
  return runClean(app, ctx, ids, json, yes);
}

}  // namespace
}  // namespace tidyhawk::app

int main(int argc, char** argv) {
  try {
    return tidyhawk::app::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tidyhawk: %s\n", e.what());
    return 1;
  }
}
