// tidyhawk-cli: the desktop program's scan, clean, rule list, session logs
// and settings from a terminal or a script, with the same objects the
// desktop program uses. The commands live in cli_commands.cc.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/cli_commands.h"
#include "app/cli_terminal.h"
#include "app/cli_usage.h"
#include "app/format.h"
#include "app/wiring.h"
#include "updater/version.h"

namespace tidyhawk::app::cli {
namespace {

constexpr const char* kDescription =
    "Tidyhawk: find and remove caches, logs and other files you no longer need.\n"
    "Cleaned files go to the trash, except for rules marked \"deletes permanently\".";

constexpr const char* kFooter =
    "Examples:\n"
    "  tidyhawk-cli rules                       what the rules look for, and their risk\n"
    "  tidyhawk-cli scan                        how much each rule would free\n"
    "  tidyhawk-cli clean system_caches         scan, show, ask, then clean that rule\n"
    "  tidyhawk-cli clean thumbnails --yes      the same without asking (for scripts)\n"
    "  tidyhawk-cli clean tmp --delete-for-good also delete what cannot go to the trash\n"
    "  tidyhawk-cli sessions                    the logged cleans, newest first\n"
    "  tidyhawk-cli sessions --details          the same with time, rules, files, size, undone\n"
    "  tidyhawk-cli log 20250314-093015         what one clean removed and what failed\n"
    "  tidyhawk-cli restore 20250314-093015     put back what that clean moved to the trash\n"
    "  tidyhawk-cli config set disabled_rules chrome_history,edge_history\n"
    "  tidyhawk-cli exclude add '~/.cache/pip/**' '**/*.keep'   never offer or remove these\n"
    "  tidyhawk-cli config set min_age_days trash=30,thumbnails=7  only files older than that\n"
    "  tidyhawk-cli schedule enable --every week   clean the safe rules weekly, unattended\n"
    "  tidyhawk-cli usage ~ --depth 2           where the space of the home folder went\n"
    "\n"
    "Every command takes --json for output meant for scripts (on stdout; messages\n"
    "and progress go to stderr). Progress shows only when stderr is a terminal.\n"
    "Colour shows only on a terminal; --no-color or the NO_COLOR variable turns it\n"
    "off. Ctrl-C stops a scan or clean after the current file.\n"
    "\n"
    "Exit status:\n"
    "  0    ok\n"
    "  1    the clean ran, but some files could not be removed (see the session log),\n"
    "       or its session log could not be written completely; restore: some items\n"
    "       were taken again or could not be put back\n"
    "  2    usage: unknown command, option, rule, setting, session or a bad value\n"
    "  3    refused: not confirmed, a scan or clean could not run, or the settings\n"
    "       file could not be read (see --default-settings) or written\n"
    "  4    restore, free: the clean was undone or freed already\n"
    "  130  interrupted by Ctrl-C\n"
    "\n"
#ifdef _WIN32
    "Manual: tidyhawk-cli.md in the folder Tidyhawk is installed in\n"
    "(%LOCALAPPDATA%\\Programs\\Tidyhawk by default).";
#else
    "Manual: man tidyhawk-cli";
#endif

// A command's own examples, below its options in its --help.
std::string examples(std::initializer_list<const char*> lines) {
  std::string out = "Examples:";
  for (const char* l : lines) out += std::string("\n  ") + l;
  return out;
}

// Every name an option of app answers to ("--yes", "-y"), for suggestions.
std::vector<std::string> optionNames(const CLI::App* app) {
  std::vector<std::string> out;
  for (const CLI::Option* o : app->get_options()) {
    for (const auto& l : o->get_lnames()) out.push_back("--" + l);
    for (const auto& sn : o->get_snames()) out.push_back("-" + sn);
  }
  return out;
}

// The command as typed so far ("tidyhawk-cli schedule"), for "see ... --help".
std::string commandPath(const CLI::App* app) {
  std::string out;
  for (; app != nullptr && app->get_parent() != nullptr; app = app->get_parent()) out = " " + app->get_name() + out;
  return g_program + out;
}

int usageError(const CLI::App* app, const std::string& message) {
  PrintError(message + " (see " + commandPath(app) + " --help)");
  return kExitUsage;
}

// The words of the command line checked against the commands and options
// before CLI11 parses them, so that a typo is named with what was probably
// meant: an unknown command or sub-command, an unknown option, or an
// argument where the command takes none. The exit status, or nullopt when
// the words are known.
std::optional<int> checkWords(CLI::App& root, int argc, char** argv) {
  CLI::App* app = &root;
  for (int i = 1; i < argc; i++) {
    const std::string word = argv[i];
    if (word == "--") return std::nullopt;
    // A negative number ("-1") is an argument, as CLI11 takes it.
    const bool number = word.size() > 1 && word[0] == '-' && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
    if (word.size() > 1 && word[0] == '-' && !number) {
      // --name, --name=value, -x, -xy (flags together), -xVALUE.
      std::vector<std::string> names;
      if (word.starts_with("--"))
        names.push_back(word.substr(0, word.find('=')));
      else
        for (size_t k = 1; k < word.size(); k++) names.push_back(std::string("-") + word[k]);
      for (size_t k = 0; k < names.size(); k++) {
        const CLI::Option* opt = app->get_option_no_throw(names[k]);
        if (opt == nullptr)
          return usageError(app, "unknown option " + names[k] + DidYouMean(Suggest(names[k], optionNames(app))));
        if (opt->get_items_expected_max() == 0) continue;
        // An option that takes a value: the rest of the word, or the next word.
        const bool inWord = word.starts_with("--") ? word.find('=') != std::string::npos : k + 1 < names.size();
        if (!inWord) i++;
        break;
      }
      continue;
    }
    const auto subs = app->get_subcommands([](const CLI::App*) { return true; });
    const CLI::App* next = nullptr;
    std::vector<std::string> subNames;
    for (const CLI::App* sub : subs) {
      subNames.push_back(sub->get_name());
      if (sub->get_name() == word) next = sub;
    }
    if (next != nullptr) {
      app = const_cast<CLI::App*>(next);
      continue;
    }
    const bool takesArguments = !app->get_options([](const CLI::Option* o) { return !o->nonpositional(); }).empty();
    if (takesArguments) continue;
    if (!subs.empty()) {
      std::string list;
      for (size_t k = 0; k < subNames.size(); k++)
        list += (k == 0 ? "" : k + 1 == subNames.size() ? " or " : ", ") + subNames[k];
      const std::string what = app == &root ? "command" : app->get_name() + " command";
      const auto near = Suggest(word, subNames);
      return usageError(app, "unknown " + what + ": " + TerminalSafe(word) +
                                 (near.empty() ? " (commands: " + list + ")" : DidYouMean(near)));
    }
    return usageError(app, app->get_name() + " takes no argument: " + TerminalSafe(word));
  }
  return std::nullopt;
}

int run(int argc, char** argv) {
  CLI::App cli{kDescription, g_program};
  cli.require_subcommand(1);
  cli.set_version_flag("--version", updater::Version());
  bool json = false, yes = false, quiet = false, defaultSettings = false, details = false, deleteForGood = false;
  bool sources = false;
  std::vector<std::string> ids;
  std::string session, key, value;
  std::optional<std::string> getKey;

  auto jsonFlag = [&json](CLI::App* c) { c->add_flag("--json", json, "machine-readable output on stdout"); };
  auto quietFlag = [&quiet](CLI::App* c) { c->add_flag("-q,--quiet", quiet, "no progress on stderr"); };
  auto defaultsFlag = [&defaultSettings](CLI::App* c) {
    c->add_flag("--default-settings", defaultSettings,
                "when the settings file cannot be read, go on with the default settings (no rule disabled) "
                "instead of stopping");
  };

  auto* rules = cli.add_subcommand("rules", "list the offered categories and rules, with risk and state");
  jsonFlag(rules);
  rules->footer(examples({"tidyhawk-cli rules          the rules, their risk, and which are disabled",
                          "tidyhawk-cli rules --json   the same for scripts"}));
  auto* scan = cli.add_subcommand("scan", "scan and show what each rule found (changes nothing)");
  jsonFlag(scan);
  quietFlag(scan);
  defaultsFlag(scan);
  scan->footer(examples({"tidyhawk-cli scan                   how much each rule would free",
                         "tidyhawk-cli scan --json --quiet    the same for scripts"}));
  auto* clean = cli.add_subcommand("clean", "scan, then remove what the given rules found, after confirmation");
  bool scheduled = false, ifLowSpace = false;
  clean->add_option("RULE_ID", ids, "ids of the rules to clean (see the rules command)");
  clean->add_flag("--scheduled", scheduled,
                  "the unattended clean the schedule runs: the schedule's rules (or the safe ones), no "
                  "question, no progress, logged as scheduled; never deletes for good what the trash cannot take");
  clean->add_flag("--if-low-space", ifLowSpace,
                  "with --scheduled: only when a drive the rules look at has less free space than the "
                  "schedule's threshold");
  clean->add_flag("-y,--yes", yes, "do not ask for confirmation (needed when stdin is not a terminal)");
  bool previewOnly = false;
  clean->add_flag("--preview", previewOnly,
                  "scan and show what the clean would do with each rule's files (to the trash, deleted for "
                  "good, left and why), removing nothing");
  clean->add_flag("--delete-for-good", deleteForGood,
                  "also delete for good the files that cannot go to the trash (a system file system such as "
                  "/tmp, a disk without a trash); without it they are left");
  jsonFlag(clean);
  quietFlag(clean);
  defaultsFlag(clean);
  clean->footer(examples({"tidyhawk-cli clean system_caches          scan, show, ask, then clean that rule",
                          "tidyhawk-cli clean thumbnails --preview   what the clean would do, removing nothing",
                          "tidyhawk-cli clean thumbnails --yes       without asking (for scripts)",
                          "tidyhawk-cli clean tmp --delete-for-good  also delete what cannot go to the trash",
                          "tidyhawk-cli clean --scheduled            the run the schedule starts"}));
  auto* sched = cli.add_subcommand("schedule", "clean on a schedule or when a drive runs low, unattended");
  sched->require_subcommand(1);
  sched->footer(
      "The system's scheduler runs tidyhawk-cli clean --scheduled: on Linux systemd user\n"
      "timers in ~/.config/systemd/user, on Windows a Task Scheduler task. Scheduled\n"
      "cleans move files to the trash, are listed by sessions and can be restored.\n"
      "  tidyhawk-cli schedule enable --every week\n"
      "  tidyhawk-cli schedule enable --when-free-below 10 --rules thumbnails,pip_cache\n"
      "  tidyhawk-cli schedule status\n"
      "  tidyhawk-cli schedule disable");
  std::optional<std::string> every;
  std::optional<int64_t> freeBelow;
  std::string schedRules;
  auto* schedEnable = sched->add_subcommand("enable", "set the schedule and put the scheduler's entries in place");
  schedEnable->add_option("--every", every, "clean every day, week or month");
  schedEnable->add_option("--when-free-below", freeBelow,
                          "PERCENT: check hourly, clean when a drive the rules look at has less free space");
  schedEnable->add_option("--rules", schedRules,
                          "ID,...: the rules to clean (default: the safe rules, as ticked on the scan screen)");
  jsonFlag(schedEnable);
  auto* schedDisable = sched->add_subcommand("disable", "remove the scheduler's entries and the schedule");
  jsonFlag(schedDisable);
  auto* schedStatus = sched->add_subcommand("status", "what is scheduled, whether it is active, the last run");
  jsonFlag(schedStatus);
  auto* sessions = cli.add_subcommand("sessions", "list the logged clean sessions, newest first");
  sessions->add_flag("--details", details,
                     "a row per session: start time, kind, files, size, errors, cancelled, undone, rules");
  jsonFlag(sessions);
  sessions->footer(examples({"tidyhawk-cli sessions             the logged cleans, newest first",
                             "tidyhawk-cli sessions --details   with time, kind, files, size, undone, rules"}));
  auto* log = cli.add_subcommand("log", "show what one clean session removed and what failed");
  log->add_option("SESSION", session, "a session id from the sessions command")->required();
  jsonFlag(log);
  log->footer(examples({"tidyhawk-cli log 20250314-093015   what one clean removed and what failed"}));
  auto* restore = cli.add_subcommand("restore", "undo one clean session: put back what it moved to the trash");
  restore->add_option("SESSION", session, "a session id from the sessions command")->required();
  restore->add_flag("-y,--yes", yes, "do not ask for confirmation (needed when stdin is not a terminal)");
  jsonFlag(restore);
  restore->footer(examples({"tidyhawk-cli restore 20250314-093015   put back what that clean moved to the trash"}));
  auto* free = cli.add_subcommand("free", "free the space of one clean session now: remove what it moved to "
                                          "the trash from the trash, for good");
  free->add_option("SESSION", session, "a session id from the sessions command")->required();
  free->add_flag("-y,--yes", yes, "do not ask for confirmation (needed when stdin is not a terminal)");
  jsonFlag(free);
  free->footer(examples({"tidyhawk-cli free 20250314-093015   empty what that clean moved to the trash"}));
  auto* config = cli.add_subcommand("config", "read or change the settings");
  config->require_subcommand(1);
  config->footer(
      "Settings:\n"
      "  disabled_rules      comma-separated rule ids left out of scans (\"\" for none)\n"
      "  skip_confirm        true or false: clean without asking, as if --yes were given\n"
      "  log_retention_days  days to keep clean session logs (1 or more; default 30)\n"
      "  max_scan_parallel   rules scanned at once (0, the default, lets the scan choose)\n"
      "  exclusions          comma-separated patterns never offered nor removed (\"\" for none);\n"
      "                      see tidyhawk-cli exclude --help\n"
      "  min_age_days        comma-separated rule=days: only files older than that many days\n"
      "                      (the trash rule: put in the trash that long ago); \"\" for none\n"
      "  language            the window's language: system (the default), en or ro\n"
      "  free_trashed_after_days\n"
      "                      days a clean's items stay in the trash before tidyhawk removes\n"
      "                      them (only those): 0 (right after the clean), more, or never;\n"
      "                      default 7\n"
      "Examples:\n"
      "  tidyhawk-cli config get\n"
      "  tidyhawk-cli config set disabled_rules chrome_history,edge_history\n"
      "  tidyhawk-cli config set min_age_days trash=30,thumbnails=7");
  auto* get = config->add_subcommand("get", "print every setting, or one");
  get->add_option("KEY", getKey, "the setting to print");
  get->add_flag("--sources", sources,
                "say where each value comes from: default, settings, or the machine policy file that sets it");
  jsonFlag(get);
  auto* set = config->add_subcommand("set", "change one setting");
  set->add_option("KEY", key, "the setting to change")->required();
  set->add_option("VALUE", value, "its new value")->required();
  jsonFlag(set);

  auto* exclude = cli.add_subcommand("exclude", "paths and patterns never offered nor removed");
  exclude->require_subcommand(1);
  exclude->footer(
      "Patterns use the rule files' glob language over full paths: * (not across /),\n"
      "** (across /), ?, [abc], {a,b}. They start with ~/, a %VARIABLE%, a root or\n"
      "drive, or **. A pattern that names a folder keeps everything in it.\n"
      "  ~/.cache/pip/**              everything in that folder\n"
      "  **/*.keep                    any file of that name, anywhere\n"
      "  ~/.cache/app/important.db    one file\n"
      "A folder holding a kept file is never removed whole.\n"
      "Examples:\n"
      "  tidyhawk-cli exclude add '~/.cache/pip/**' '**/*.keep'\n"
      "  tidyhawk-cli exclude list\n"
      "  tidyhawk-cli exclude remove '**/*.keep'");
  std::vector<std::string> patterns;
  auto* exAdd = exclude->add_subcommand("add", "add patterns");
  exAdd->add_option("PATTERN", patterns, "patterns to add")->required();
  jsonFlag(exAdd);
  auto* exRemove = exclude->add_subcommand("remove", "remove patterns");
  exRemove->add_option("PATTERN", patterns, "patterns to remove, as listed")->required();
  jsonFlag(exRemove);
  auto* exList = exclude->add_subcommand("list", "print the patterns");
  jsonFlag(exList);

  UsageArgs usageArgs;
  auto* usage = cli.add_subcommand("usage", "where the space went: sizes of folders and their subfolders, the largest "
                                            "and largest old files, totals per kind of file (changes nothing)");
  usage->add_option("PATH", usageArgs.Paths, "folders to walk (default: the home folder)");
  usage->add_option("--depth", usageArgs.Depth, "levels of subfolders listed (default 1; 0 for none)");
  usage->add_option("--top", usageArgs.Top, "how many largest files, and largest old files, to list (default 20)");
  usage->add_option("--older-than", usageArgs.OlderThanDays,
                    "DAYS: a file not modified for longer is old (default 365)");
  usage->add_flag("--all-mounts", usageArgs.AllMounts,
                  "also enter folders on other file systems (by default they are named, not entered)");
  usage->add_flag("--json", usageArgs.Json, "machine-readable output on stdout");
  usage->footer(examples({"tidyhawk-cli usage ~ --depth 2       where the space of the home folder went",
                          "tidyhawk-cli usage --top 5 --json    the five largest files, for scripts"}));

  // The global list of commands, examples and exit statuses; set last, as
  // each command takes its parent's footer when it is made.
  cli.footer(kFooter);
  // --no-color is taken before or after the command's name.
  bool noColor = false;
  std::function<void(CLI::App*)> addNoColor = [&](CLI::App* a) {
    a->add_flag("--no-color", noColor, "no colour, even on a terminal (as with the NO_COLOR variable)");
    for (CLI::App* sub : a->get_subcommands([](CLI::App*) { return true; })) addNoColor(sub);
  };
  addNoColor(&cli);

  if (auto bad = checkWords(cli, argc, argv)) return *bad;
  try {
    cli.parse(argc, argv);
  } catch (const CLI::Success& e) {
    cli.exit(e);  // --help, --version
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    // A missing argument or sub-command, a bad value: the deepest command
    // named says how it is used.
    const CLI::App* app = &cli;
    while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
    return usageError(app, TerminalSafe(e.what()));
  }
  const char* noColorEnv = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // Windows consoles take escape codes once told to; when that fails, no colour.
  g_colorOut = ColorWanted(noColor, noColorEnv ? noColorEnv : "", term ? term : "", IsTerminal(STDOUT_FILENO)) &&
               EnableEscapeCodes(STDOUT_FILENO);
  g_colorErr = ColorWanted(noColor, noColorEnv ? noColorEnv : "", term ? term : "", IsTerminal(STDERR_FILENO)) &&
               EnableEscapeCodes(STDERR_FILENO);

  // Settings need no scan machinery beyond the store (and, for rule ids, the
  // catalogue).
  if (*get) {
    // The catalogue only checks the rule ids a machine policy names.
    rules::Registry registry;
    (void)registry.Load();
    config::Store store;
    store.SetKnownRules(KnownRuleIds(registry));
    return ConfigGet(store, getKey, json, sources);
  }
  if (*exAdd) return ExcludeAdd(config::Store(), patterns, json);
  if (*exRemove) return ExcludeRemove(config::Store(), patterns, json);
  if (*exList) return ExcludeList(config::Store(), json);
  if (*log) {
    // The log folder only: no scan machinery, no start-up work.
    config::Store store;
    services::ScanStore scans;
    const auto cleaner = services::NewCleanerService(scans, store);
    return Log(*cleaner, session, json);
  }

  if (*clean && scheduled && !ids.empty()) {
    return usageError(clean, "clean --scheduled takes no rule ids (the schedule names them)");
  }
  if (*clean && !scheduled && ids.empty()) {
    PrintError("clean needs rule ids (see " + g_program + " rules)");
    return kExitUsage;
  }
  if (*clean && ifLowSpace && !scheduled) {
    return usageError(clean, "--if-low-space goes with --scheduled");
  }
  if (*clean && previewOnly && scheduled) {
    return usageError(clean, "--preview does not go with --scheduled");
  }
  if (*clean && scheduled) quiet = true;  // nobody watches a scheduled run

  // Progress only for someone watching: never into a file or a pipe. The
  // bar is redrawn with escape codes.
  const ProgressStyle style =
      !quiet && IsTerminal(STDERR_FILENO) && EnableEscapeCodes(STDERR_FILENO) ? ProgressStyle::kBar : ProgressStyle::kNone;
  // Never freed: the interrupt thread may still use it while the process ends.
  auto& ctx = *new TerminalContext(style);
  WatchInterrupts(&ctx);  // before any thread starts, so that all of them leave interrupts to it
  if (*usage) return Usage(ctx, usageArgs);
  AppOptions options;
  options.Program = updater::Program::kCli;
  App app(options);
  if (*set) return ConfigSet(app, key, value, json);
  if (*schedEnable) return ScheduleEnable(app, every, freeBelow, schedRules, json);
  if (*schedDisable) return ScheduleDisable(app, json);
  if (*schedStatus) return ScheduleStatus(app, json);
  app.OnStartup(&ctx);
  app.cleanerService->WaitForStartup();
  if (*restore) return Restore(app, session, json, yes);
  if (*free) return Free(app, session, json, yes);
  if (*rules) return Rules(app, json);
  if (*scan) return Scan(app, ctx, json, defaultSettings);
  if (*clean && scheduled) return ScheduledClean(app, ctx, json, ifLowSpace);
  if (*clean) return Clean(app, ctx, ids, json, yes, defaultSettings, deleteForGood, previewOnly);
  return Sessions(app, json, details);
}

}  // namespace
}  // namespace tidyhawk::app::cli

int main(int argc, char** argv) {
  using namespace tidyhawk::app::cli;
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') g_program = tidyhawk::app::ProgramName(argv[0]);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kExitRefused;
  }
}
