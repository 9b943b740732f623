// tidyhawk-cli usage: the disk-usage report as a table or as JSON.
#include "app/cli_usage.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "app/cli_terminal.h"
#include "app/format.h"
#include "services/usage_service.h"

namespace tidyhawk::app::cli {
namespace {

// Hands the service the terminal's contexts (so that Ctrl-C cancels the
// walk) and shows its progress events on one line rewritten in place.
class UsageWindow final : public WindowContext {
 public:
  UsageWindow(TerminalContext& terminal, bool showProgress) : terminal_(terminal), show_(showProgress) {}

  // Events other than a progress object are dropped, and absent fields count as zero or empty. The
  // path comes from the disk, so it passes through TerminalSafe before it joins the line.
  void Emit(std::string_view name, const Json& data) override {
    if (!show_ || name != "usage:progress" || !data.is_object()) return;
    std::string line = fmt::format("walking: {}, {}, {}  {}", Count(data.value("folders", int64_t{0}), "folder", "folders"),
                                   Count(data.value("files", int64_t{0}), "file", "files"),
                                   FormatBytes(data.value("sizeOnDisk", int64_t{0})),
                                   TerminalSafe(data.value("currentPath", std::string())));
    // The limit counts bytes, not columns. The carriage return and erase code below reach only the
    // row the cursor is on, so a long path must not run on over many rows.
    if (line.size() > 100) line.resize(100);
    // The line is built before the lock is taken; mu_ covers just the write and dirty_, so that
    // Emit and EndLine cannot interleave.
    std::lock_guard lock(mu_);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    dirty_ = true;
  }
  Context::Ptr NewContext() override { return terminal_.NewContext(); }
  std::string BuildType() const override { return terminal_.BuildType(); }
  Status OpenURL(const std::string&) override { return Fail("the command line opens no addresses"); }
  void Quit() override {}

  // Clears the progress line so that the next output starts on a fresh one.
  void EndLine() {
    std::lock_guard lock(mu_);
    // dirty_ is set only after a line was really drawn, so a redirected stderr gets no escape
    // codes.
    if (dirty_) std::fprintf(stderr, "\r\033[K");
    dirty_ = false;
  }

 private:
  TerminalContext& terminal_;
  const bool show_;
  std::mutex mu_;
  bool dirty_ = false;  // guarded by mu_
};

// Formats Unix seconds as a UTC day. floor rounds towards the past, where a plain cast would round
// towards zero: -1 gives 1969-12-31, not 1970-01-01, and 86400 gives 1970-01-02.
std::string date(int64_t seconds) {
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  const std::chrono::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// The column widths match the header in printReport, so change them together. "%*s" with an empty
// string prints indent * 2 spaces. The name is printed as it is: callers must pass it through
// TerminalSafe first.
void printRow(const services::UsageFigures& f, int indent, const std::string& name) {
  std::printf("  %12s %12s %12s %10s  %*s%s\n", FormatBytes(f.SizeOnDisk).c_str(), FormatBytes(f.ApparentSize).c_str(),
              GroupDigits(f.Files).c_str(), GroupDigits(f.Folders).c_str(), indent * 2, "", name.c_str());
}

// Prints the tree depth first, each child above its own children. What the children do not account
// for is left in rest and shown as a last row at their level.
void printChildren(const services::UsageFolder& folder, int indent) {
  services::UsageFigures rest = folder.Totals;
  for (const auto& c : folder.Children) {
    printRow(c.Totals, indent, TerminalSafe(c.Path));
    printChildren(c, indent + 1);
    rest.SizeOnDisk -= c.Totals.SizeOnDisk;
    rest.ApparentSize -= c.Totals.ApparentSize;
    rest.Files -= c.Totals.Files;
    // The extra 1 is the child itself, which its own totals leave out. A folder with 3 folders
    // below it and one child holding 2 of them is left with 3 - (2 + 1) = 0.
    rest.Folders -= c.Totals.Folders + 1;
  }
  // Without children the remainder would just repeat the folder's own figures, which the caller
  // has already printed.
  if (!folder.Children.empty() && (rest.Files > 0 || rest.SizeOnDisk > 0))
    printRow(rest, indent, "(the files directly in " + TerminalSafe(folder.Path) + ")");
}

// These lists have no header row, so the title must name the columns in the order printed here. An
// empty list prints no title either.
void printFiles(const char* title, const std::vector<services::UsageFile>& files) {
  if (files.empty()) return;
  std::printf("\n%s\n", Out(title, Paint::kBold).c_str());
  for (const auto& f : files)
    std::printf("  %12s %12s  %-10s %s  %s\n", FormatBytes(f.SizeOnDisk).c_str(), FormatBytes(f.ApparentSize).c_str(),
                f.Kind.c_str(), date(f.Modified).c_str(), TerminalSafe(f.Path).c_str());
}

void printReport(const services::UsageReport& report) {
  bool first = true;
  for (const auto& r : report.Paths) {
    if (!first) std::printf("\n");
    first = false;
    const auto& t = r.Folder.Totals;
    std::printf("%s: %s on disk, %s of data, %s, %s\n", Out(TerminalSafe(r.Folder.Path), Paint::kBold).c_str(),
                FormatBytes(t.SizeOnDisk).c_str(), FormatBytes(t.ApparentSize).c_str(), Count(t.Files, "file", "files").c_str(),
                Count(t.Folders, "folder", "folders").c_str());
    // With no children to show, the summary line above already says everything the table could.
    if (!r.Folder.Children.empty()) {
      std::printf("  %12s %12s %12s %10s  %s\n", "On disk", "Data", "Files", "Folders", "Folder");
      printChildren(r.Folder, 0);
    }
    printFiles("Largest files (on disk, data, kind, modified UTC, path):", r.Largest);
    printFiles(fmt::format("Largest files not modified for {}:", Count(report.OlderThanDays, "day", "days")).c_str(),
               r.LargestOld);
    std::printf("\n%s\n", Out("By kind:", Paint::kBold).c_str());
    for (const auto& k : r.Kinds)
      if (k.Files > 0)
        std::printf("  %-10s %12s %-5s %12s on disk %12s of data\n", k.Kind.c_str(), GroupDigits(k.Files).c_str(),
                    k.Files == 1 ? "file" : "files",
                    FormatBytes(k.SizeOnDisk).c_str(), FormatBytes(k.ApparentSize).c_str());
    if (!r.Unreadable.empty()) {
      std::printf("\nCould not read %s %s (what is in them is not counted):\n", GroupDigits(static_cast<int64_t>(r.Unreadable.size())).c_str(),
                  r.Unreadable.size() == 1 ? "folder" : "folders");
      for (const auto& u : r.Unreadable) std::printf("  %s\n", TerminalSafe(u).c_str());
    }
    if (!r.OtherMounts.empty()) {
      std::printf("\nOther file systems, not entered (see --all-mounts):\n");
      for (const auto& m : r.OtherMounts) std::printf("  %s\n", TerminalSafe(m).c_str());
    }
  }
  std::printf("\n%s(%.1f s)\n", report.Cancelled ? "Interrupted: the figures are those found so far " : "",
              report.Duration);
}

}  // namespace

int Usage(TerminalContext& ctx, const UsageArgs& args) {
  // Progress depends on stderr, not stdout, so it still shows when the report is redirected to a
  // file. The service is handed a pointer to window, which is declared first and so is destroyed
  // after it.
  UsageWindow window(ctx, IsTerminal(STDERR_FILENO));
  services::UsageService service;
  service.OnStartup(&window);
  // One walk of one path has nothing to reuse: not recorded.
  service.RememberWalks(args.Paths.size() > 1);
  services::UsageRequest request;
  request.Paths = args.Paths;
  request.Depth = args.Depth;
  request.Top = args.Top;
  request.OlderThanDays = args.OlderThanDays;
  request.AllMounts = args.AllMounts;
  // Zero is accepted for all three. The test stands before g_busy is set, so a bad value never
  // starts a walk.
  if (request.Depth < 0 || request.Top < 0 || request.OlderThanDays < 0) {
    PrintError("--depth, --top and --older-than take a number of 0 or more");
    return kExitUsage;
  }
  Result<services::UsageReport> report;
  g_busy = true;  // an interrupt now cancels the walk
  report = service.Usage(request);
  // Cleared before printing: from here an interrupt ends the process at once, as there is no walk
  // left to cancel.
  g_busy = false;
  // Must come before both the error and the report, or they would start on the leftover progress
  // line.
  window.EndLine();
  if (!report) {
    PrintError(report.error().message());
    return kExitRefused;
  }
  if (args.Json)
    std::printf("%s\n", DumpJson(Json(*report), 2).c_str());
  else
    printReport(*report);
  // An interrupted walk still yields a report, so it is printed in either form first and only the
  // exit code differs.
  return report->Cancelled ? kExitInterrupted : kExitOk;
}

}  // namespace tidyhawk::app::cli
