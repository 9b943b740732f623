/*
 * Words the notice after a clean and handles a click on it. SendCleanNotice picks the language,
 * composes the text, shows it through the detail functions and, if the user clicked, starts the
 * desktop program on its history. Each language has its own function for the texts, which chooses
 * the plural forms for files and errors separately.
 */
#include "notify/notify.h"

#include <fmt/format.h>

#include "base/size_text.h"
#include "notify/notify_os.h"

namespace tidyhawk::notify {

namespace {

enum class Plural { kOne, kFew, kOther };

// Romanian's plural forms (as the page's texts use them): one for 1; few for
// 0 and for 2 to 19 after the hundreds (101 as well); other ("de fisiere")
// for the rest.
Plural RomanianPlural(int64_t n) {
  if (n == 1) return Plural::kOne;
  // The last two digits decide: 119 is few, 120 is other. 100 leaves 0 and is other too, which is
  // why zero itself is tested on n.
  const int64_t rest = n % 100;
  if (n == 0 || (rest >= 1 && rest <= 19)) return Plural::kFew;
  return Plural::kOther;
}

NoticeText English(const CleanNotice& n) {
  NoticeText t;
  t.Summary = fmt::format("Tidyhawk freed {}", FormatBytes(n.Bytes));
  const std::string files = GroupDigits(n.Files);
  t.Body = n.Files == 1 ? "1 file was cleaned up on schedule." : fmt::format("{} files were cleaned up on schedule.", files);
  if (n.Errors > 0)
    t.Body += n.Errors == 1 ? " 1 file could not be cleaned."
                            : fmt::format(" {} files could not be cleaned.", GroupDigits(n.Errors));
  t.Body += " Open the history for the details.";
  t.ActionLabel = "Open history";
  return t;
}

NoticeText Romanian(const CleanNotice& n) {
  NoticeText t;
  t.Summary = fmt::format("Tidyhawk a eliberat {}", FormatBytes(n.Bytes));
  const std::string files = GroupDigits(n.Files, '.');
  switch (RomanianPlural(n.Files)) {
    case Plural::kOne: t.Body = "1 fisier a fost curatat conform programarii."; break;
    case Plural::kFew: t.Body = fmt::format("{} fisiere au fost curatate conform programarii.", files); break;
    case Plural::kOther: t.Body = fmt::format("{} de fisiere au fost curatate conform programarii.", files); break;
  }
  if (n.Errors > 0) {
    const std::string errors = GroupDigits(n.Errors, '.');
    switch (RomanianPlural(n.Errors)) {
      case Plural::kOne: t.Body += " 1 fisier nu a putut fi curatat."; break;
      case Plural::kFew: t.Body += fmt::format(" {} fisiere nu au putut fi curatate.", errors); break;
      case Plural::kOther: t.Body += fmt::format(" {} de fisiere nu au putut fi curatate.", errors); break;
    }
  }
  t.Body += " Deschide istoricul pentru detalii.";
  t.ActionLabel = "Deschide istoricul";
  return t;
}

}  // namespace

std::string NoticeLanguage(std::string_view setting, const platform::EnvLookup& env) {
  if (setting == "en" || setting == "ro") return std::string(setting);
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // An empty lookup counts as no variable being set, which leads to English.
    const auto value = env ? env(name) : std::nullopt;
    if (!value || value->empty()) continue;
    // The first variable with a value decides alone: LC_ALL=C gives English even when LANG is
    // ro_RO.UTF-8.
    return value->starts_with("ro") ? "ro" : "en";
  }
  return "en";
}

NoticeText ComposeNotice(const CleanNotice& n, std::string_view language) {
  return language == "ro" ? Romanian(n) : English(n);
}

Status SendCleanNotice(const CleanNotice& n, const Options& o) {
  // A run that cleaned no files sends nothing, even when Errors is above zero.
  if (n.Files <= 0) return Ok();
  const platform::EnvLookup env = o.Env ? o.Env : platform::EnvLookup(platform::GetEnv);
  const NoticeText text = ComposeNotice(n, NoticeLanguage(n.Language, env));
  // An error means the notice failed; a false value means there was no click, which counts as
  // success.
  auto clicked = detail::ShowNotice(text, o);
  if (!clicked) return Fail(clicked.error());
  if (!*clicked) return Ok();
  std::string program = o.OpenProgram;
  // Looked up after the click, so a missing desktop program does not keep the notice from being
  // shown.
  if (program.empty()) {
    auto found = detail::DesktopProgram();
    if (!found) return FailWrap("cannot open the history", found.error());
    program = std::move(*found);
  }
  if (auto st = detail::StartDetached({program, "--show", "history"}); !st)
    return FailWrap("cannot open the history", st.error());
  return Ok();
}

}  // namespace tidyhawk::notify
