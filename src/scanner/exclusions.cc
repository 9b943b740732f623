/*
 * Turns exclusion patterns into globs and tests full paths against them. Compile passes each
 * pattern through Check, expands it unless it starts with "*", and brings it to the compared form
 * with normalised; Excludes brings a path to that same form. The path is then matched whole and
 * after that folder by folder upwards, above and folder calling each other until a match or the
 * top. Memo takes the same route but keeps the folder verdicts between calls.
 */
#include "scanner/exclusions.h"

#include <algorithm>

#include "platform/pathlex.h"
#include "scanner/casefold.h"

namespace tidyhawk::scanner {

namespace {

// A pattern that may stand at the start of a full path as written.
bool anchoredAnywhere(std::string_view pattern) { return !pattern.empty() && pattern.front() == '*'; }

std::unexpected<Error> badPattern(std::string_view pattern, std::string_view why) {
  return Fail(fmt::format("exclusion \"{}\": {}", pattern, why));
}

}  // namespace

Status Exclusions::Check(std::string_view pattern) {
  if (pattern.empty()) return badPattern(pattern, "empty pattern");
  if (pattern.find('\0') != std::string_view::npos) return badPattern(pattern, "holds a NUL character");
  const bool tilde = pattern.size() >= 2 && pattern[0] == '~' && (pattern[1] == '/' || pattern[1] == '\\');
  const bool var = pattern[0] == '%';
  // Both path styles are accepted on any system, so "C:/x" and "/x" pass side by side. A leading
  // "%" is enough here; whether it expands is found out in Compile.
  if (!anchoredAnywhere(pattern) && !tilde && !var && !platform::IsAbsolute(pattern, platform::PathStyle::kPosix) &&
      !platform::IsAbsolute(pattern, platform::PathStyle::kWindows))
    return badPattern(pattern,
                      "not a full path: begin it with \"/\", a drive, \"~/\", a %VARIABLE% or \"**\"");
  if (auto g = Glob::Compile(pattern); !g) return badPattern(pattern, g.error().message());
  return Ok();
}

std::string Exclusions::PatternFor(std::string_view path, bool wholeFolder, platform::PathStyle style) {
  std::string target = platform::Clean(path, style);
  if (wholeFolder) target = platform::ParentDir(target, style);
  std::string out;
  out.reserve(target.size() + 16);
  if (std::count(target.begin(), target.end(), '%') >= 2) out.push_back('*');
  for (const char c : target) {
    switch (c) {
      case '*':
      case '?':
      case '[':
      case '{':
      case '}':
      case ',':
        out += fmt::format("[{}]", c);
        break;
      case '\\':
        // In the Windows style a separator, written "/": Check reads the
        // pattern as written, where a "\\" before "[" would escape it.
        out += style == platform::PathStyle::kWindows ? "/" : "[\\\\]";
        break;
      default:
        out.push_back(c);  // "]" outside a set is itself
    }
  }
  if (wholeFolder) {
    // A volume's top ("/", "C:/") already ends with its separator.
    out += platform::IsSeparator(target.back(), style) ? "{,**}" : "{,/**}";
  }
  return out;
}

Result<Exclusions> Exclusions::Compile(const std::vector<std::string>& patterns, platform::PathStyle style,
                                       const platform::EnvLookup& env, std::vector<std::string>* unexpanded) {
  Exclusions out;
  out.style_ = style;
  out.globs_.reserve(patterns.size());
  for (const auto& pattern : patterns) {
    // A malformed pattern fails the whole call even when unexpanded is given; only a failed
    // expansion is put aside.
    if (auto st = Check(pattern); !st) return std::unexpected(st.error());
    std::string text = pattern;
    if (!anchoredAnywhere(pattern)) {
      std::string_view raw = pattern;
      std::string slashed;
      if (raw.size() >= 2 && raw[0] == '~' && raw[1] == '\\') {
        slashed = "~/" + std::string(raw.substr(2));
        raw = slashed;
      }
      auto expanded = platform::ExpandPath(raw, style, env);
      if (!expanded) {
        if (!unexpanded) return badPattern(pattern, expanded.error().message());
        unexpanded->push_back(fmt::format("exclusion \"{}\" left out: {}", pattern, expanded.error().message()));
        continue;
      }
      text = std::move(*expanded);
    }
    // Comes after expansion because a variable's value can bring in capitals and backslashes: in
    // the Windows style "C:\Users\Me/x" becomes "c:/users/me/x". The glob is compiled from this
    // text, as Check saw only the unexpanded one.
    text = out.normalised(text);
    auto glob = Glob::Compile(text);
    if (!glob) return badPattern(pattern, glob.error().message());
    out.globs_.push_back(std::move(*glob));
  }
  return out;
}

Result<Exclusions> Exclusions::Compile(const std::vector<std::string>& patterns,
                                       std::vector<std::string>* unexpanded) {
  return Compile(patterns, platform::NativeStyle(), [](std::string_view n) { return platform::GetEnv(n); },
                 unexpanded);
}

std::string Exclusions::normalised(std::string_view path) const {
  if (style_ != platform::PathStyle::kWindows) return std::string(path);
  std::string out = Lower(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool Exclusions::any(std::string_view candidate) const {
  return std::any_of(globs_.begin(), globs_.end(), [&](const Glob& g) { return g.Match(candidate); });
}

bool Exclusions::Excludes(std::string_view path) const {
  if (globs_.empty()) return false;
  const std::string whole = normalised(platform::Clean(path, style_));
  return any(whole) || above(whole, nullptr);
}

// The folders above path, nearest first, down to the top ("/" or "c:/").
bool Exclusions::above(std::string_view path, FolderVerdicts* known) const {
  // Looks for "/" only, so path must have been through normalised. "/a/b/c" leads to
  // folder("/a/b"), folder("/a") and then any("/"); "/" itself has nothing above it, and the size
  // test ends the climb there.
  const size_t cut = path.find_last_of('/');
  if (cut == std::string_view::npos) return false;
  if (cut == 0) return path.size() > 1 && any(path.substr(0, 1));
  return folder(path.substr(0, cut), known);
}

// Records the joint answer for dir and all above it, so a later file in or below dir needs no
// climb past it. When dir itself matches, the folders above are neither asked nor recorded.
bool Exclusions::folder(std::string_view dir, FolderVerdicts* known) const {
  if (known)
    if (auto it = known->find(dir); it != known->end()) return it->second;
  bool excluded = any(dir);
  if (!excluded) {
    // "c:" stands for the drive's top "c:/".
    excluded = dir.size() == 2 && dir[1] == ':' ? any(std::string(dir) + "/") : above(dir, known);
  }
  if (known) known->emplace(std::string(dir), excluded);
  return excluded;
}

bool Exclusions::Memo::Excludes(std::string_view path) {
  if (ex_.globs_.empty()) return false;
  const std::string whole = ex_.normalised(platform::Clean(path, ex_.style_));
  return ex_.any(whole) || ex_.above(whole, &folders_);
}

}  // namespace tidyhawk::scanner
