#include "match/exclusions.h"

#include <algorithm>

#include "platform/pathlex.h"
#include "match/casefold.h"

namespace tidyhawk::match {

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
  if (!anchoredAnywhere(pattern) && !tilde && !var && !platform::IsAbsolute(pattern, platform::PathStyle::kPosix) &&
      !platform::IsAbsolute(pattern, platform::PathStyle::kWindows))
    return badPattern(pattern,
                      "not a full path: begin it with \"/\", a drive, \"~/\", a %VARIABLE% or \"**\"");
  if (auto g = Glob::Compile(pattern); !g) return badPattern(pattern, g.error().message());
  return Ok();
}

namespace {

// path with each character the glob language reads as special written as a
// one-character set (see PatternFor).
void appendLiteral(std::string& out, std::string_view path, platform::PathStyle style) {
  for (const char c : path) {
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
}

// Text that Compile would read as a %VARIABLE% is kept as written by a
// leading "*", which can only match the empty start of a full path.
std::string guardPercents(std::string text) {
  if (std::count(text.begin(), text.end(), '%') >= 2) text.insert(text.begin(), '*');
  return text;
}

// The pattern as Compile matches it: expanded ("~\\" read as "~/"), or as
// written when it begins with "*".
Result<std::string> expandedText(std::string_view pattern, platform::PathStyle style,
                                 const platform::EnvLookup& env) {
  if (anchoredAnywhere(pattern)) return std::string(pattern);
  std::string slashed;
  if (pattern.size() >= 2 && pattern[0] == '~' && pattern[1] == '\\') {
    slashed = "~/" + std::string(pattern.substr(2));
    pattern = slashed;
  }
  return platform::ExpandPath(pattern, style, env);
}

// A path as the Windows style compares it: lower case, "/" for either slash.
std::string comparable(std::string_view path, platform::PathStyle style) {
  if (style != platform::PathStyle::kWindows) return std::string(path);
  std::string out = Lower(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// An expanded pattern cut after its fixed part: that part read as a path
// (escapes and one-character sets taken as the character they stand for),
// and where the rest of the text begins (npos: the whole pattern is fixed).
struct FixedPart {
  std::string path;
  size_t rest = std::string::npos;
};

std::optional<FixedPart> fixedPart(std::string_view text, platform::PathStyle style) {
  const bool posix = style == platform::PathStyle::kPosix;
  // A character that stands for itself inside a one-character set: not a
  // separator, not one that changes the set's meaning, plain ASCII.
  auto plain = [&](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '!' && c != ']' && c != '\\' &&
           !platform::IsSeparator(c, style);
  };
  std::string literal;
  size_t cutLiteral = std::string::npos, cutText = std::string::npos;
  size_t i = 0;
  bool whole = true;
  while (i < text.size()) {
    const char c = text[i];
    if (platform::IsSeparator(c, style)) {
      literal.push_back('/');
      cutLiteral = literal.size();  // the separator kept: a volume's top ends with it
      cutText = ++i;
    } else if (c == '*' || c == '?' || c == '{') {
      whole = false;
      break;
    } else if (c == '\\') {  // POSIX: an escape
      if (i + 1 >= text.size() || platform::IsSeparator(text[i + 1], style)) {
        whole = false;
        break;
      }
      literal.push_back(text[i + 1]);
      i += 2;
    } else if (c == '[') {
      if (i + 2 < text.size() && plain(text[i + 1]) && text[i + 2] == ']') {
        literal.push_back(text[i + 1]);
        i += 3;
      } else if (posix && i + 3 < text.size() && text[i + 1] == '\\' &&
                 (plain(text[i + 2]) || text[i + 2] == '\\' || text[i + 2] == '!' || text[i + 2] == ']') &&
                 text[i + 3] == ']') {
        literal.push_back(text[i + 2]);
        i += 4;
      } else {
        whole = false;
        break;
      }
    } else {
      literal.push_back(c);
      ++i;
    }
  }
  if (whole) return FixedPart{platform::Clean(literal, style), std::string::npos};
  if (cutLiteral == std::string::npos) return std::nullopt;
  return FixedPart{platform::Clean(literal.substr(0, cutLiteral), style), cutText};
}

}  // namespace

std::string Exclusions::PatternFor(std::string_view path, bool wholeFolder, platform::PathStyle style) {
  std::string target = platform::Clean(path, style);
  if (wholeFolder) target = platform::ParentDir(target, style);
  std::string out;
  out.reserve(target.size() + 16);
  if (std::count(target.begin(), target.end(), '%') >= 2) out.push_back('*');
  appendLiteral(out, target, style);
  if (wholeFolder) {
    // A volume's top ("/", "C:/") already ends with its separator.
    out += platform::IsSeparator(target.back(), style) ? "{,**}" : "{,/**}";
  }
  return out;
}

Result<std::optional<std::string>> Exclusions::Resolve(std::string_view pattern, platform::PathStyle style,
                                                       const platform::EnvLookup& env,
                                                       const RealPathFn& realPath) {
  if (auto st = Check(pattern); !st) return std::unexpected(st.error());
  if (anchoredAnywhere(pattern) || !realPath) return std::optional<std::string>();
  auto text = expandedText(pattern, style, env);
  if (!text) return badPattern(pattern, text.error().message());
  const auto fixed = fixedPart(*text, style);
  if (!fixed) return std::optional<std::string>();

  // The longest leading part that exists, at its real location, and the
  // names below it as written.
  std::optional<std::string> real;
  for (std::string part = fixed->path;;) {
    if (auto found = realPath(part)) {
      const std::string_view below = std::string_view(fixed->path).substr(part.size());
      real = below.empty() ? platform::Clean(*found, style) : platform::Join(*found, below, style);
      break;
    }
    std::string up = platform::ParentDir(part, style);
    if (up == part || !fixed->path.starts_with(up)) break;
    part = std::move(up);
  }
  if (!real || comparable(*real, style) == comparable(fixed->path, style)) return std::optional<std::string>();

  std::string out;
  appendLiteral(out, *real, style);
  if (fixed->rest != std::string::npos) {
    if (!platform::IsSeparator(out.back(), style)) out.push_back('/');
    out.append(*text, fixed->rest);
  }
  out = guardPercents(std::move(out));
  if (!Check(out)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>> Exclusions::Resolve(std::string_view pattern) {
  return Resolve(pattern, platform::NativeStyle(), [](std::string_view n) { return platform::GetEnv(n); },
                 NativeRealPath);
}

Status Exclusions::add(std::string_view expanded) {
  std::string text = normalised(expanded);
  if (std::find(texts_.begin(), texts_.end(), text) != texts_.end()) return Ok();
  auto glob = Glob::Compile(text);
  if (!glob) return std::unexpected(glob.error());
  // The start that holds no glob syntax, in plain ASCII (a byte that is
  // not valid UTF-8 may match another such byte).
  size_t fixed = 0;
  while (fixed < text.size() && static_cast<unsigned char>(text[fixed]) < 0x80 &&
         std::string_view("*?[{\\").find(text[fixed]) == std::string_view::npos)
    ++fixed;
  std::optional<Glob> name;
  if (text.starts_with("**/")) {
    const std::string_view rest = std::string_view(text).substr(3);
    if (rest.find_first_of("/[\\") == std::string_view::npos && rest.find("**") == std::string_view::npos)
      if (auto compiled = Glob::Compile(rest)) name = std::move(*compiled);
  }
  globs_.push_back(std::move(*glob));
  names_.push_back(std::move(name));
  prefixes_.push_back(text.substr(0, fixed));
  texts_.push_back(std::move(text));
  return Ok();
}

Result<Exclusions> Exclusions::Compile(const std::vector<std::string>& patterns, platform::PathStyle style,
                                       const platform::EnvLookup& env, std::vector<std::string>* unexpanded,
                                       const ResolvedPatterns* saved, const RealPathFn& realPath) {
  Exclusions out;
  out.style_ = style;
  out.globs_.reserve(patterns.size());
  for (const auto& pattern : patterns) {
    if (auto st = Check(pattern); !st) return std::unexpected(st.error());
    auto text = expandedText(pattern, style, env);
    if (!text) {
      if (!unexpanded) return badPattern(pattern, text.error().message());
      unexpanded->push_back(fmt::format("exclusion \"{}\" left out: {}", pattern, text.error().message()));
    } else if (auto st = out.add(*text); !st) {
      return badPattern(pattern, st.error().message());
    }
    // The other spellings only add to what is kept; one that cannot be used
    // keeps nothing more.
    if (saved) {
      if (auto it = saved->find(pattern); it != saved->end() && Check(it->second))
        if (auto other = expandedText(it->second, style, env)) (void)out.add(*other);
    }
    if (text && realPath) {
      if (auto real = Resolve(pattern, style, env, realPath); real && *real)
        if (auto other = expandedText(**real, style, env)) (void)out.add(*other);
    }
  }
  return out;
}

Result<Exclusions> Exclusions::Compile(const std::vector<std::string>& patterns,
                                       std::vector<std::string>* unexpanded, const ResolvedPatterns* saved) {
  return Compile(patterns, platform::NativeStyle(), [](std::string_view n) { return platform::GetEnv(n); },
                 unexpanded, saved, NativeRealPath);
}

Exclusions::RootSpellings::RootSpellings(const std::vector<std::string>& roots, platform::PathStyle style,
                                         const RealPathFn& realPath)
    : style_(style) {
  if (!realPath) return;
  for (const auto& r : roots) {
    std::string root = platform::Clean(r, style);
    // A root whose real location is unknown (missing) holds nothing to
    // match; a root around it may still answer for its paths.
    std::optional<std::string> real = realPath(root);
    if (!real) continue;
    std::string there = platform::Clean(*real, style);
    if (comparable(there, style) != comparable(root, style))
      linked_++;
    else
      there = root;
    roots_.emplace_back(std::move(root), std::move(there));
  }
  std::stable_sort(roots_.begin(), roots_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

bool Exclusions::RootSpellings::Respell(std::string_view path, std::string& out) const {
  if (linked_ == 0) return false;
  for (const auto& [root, real] : roots_) {
    if (!path.starts_with(root)) continue;
    const bool topRoot = platform::IsSeparator(root.back(), style_);
    if (path.size() != root.size() && !topRoot && !platform::IsSeparator(path[root.size()], style_)) continue;
    if (real == root) return false;
    out.assign(real);
    if (topRoot && !platform::IsSeparator(out.back(), style_)) out.push_back(platform::Separator(style_));
    out.append(path.substr(root.size()));
    return true;
  }
  return false;
}

std::string Exclusions::normalised(std::string_view path) const { return comparable(path, style_); }

bool Exclusions::any(std::string_view candidate) const {
  const size_t slash = candidate.rfind('/');
  for (size_t g = 0; g < globs_.size(); ++g) {
    if (!candidate.starts_with(prefixes_[g])) continue;  // cannot match: a quick no
    if (names_[g]) {
      if (slash != std::string_view::npos && names_[g]->Match(candidate.substr(slash + 1))) return true;
      continue;
    }
    if (globs_[g].Match(candidate)) return true;
  }
  return false;
}

bool Exclusions::Excludes(std::string_view path) const {
  if (globs_.empty()) return false;
  const std::string whole = normalised(platform::Clean(path, style_));
  return any(whole) || above(whole, nullptr);
}

// The folders above path, nearest first, down to the top ("/" or "c:/").
bool Exclusions::above(std::string_view path, FolderVerdicts* known) const {
  const size_t cut = path.find_last_of('/');
  if (cut == std::string_view::npos) return false;
  if (cut == 0) return path.size() > 1 && any(path.substr(0, 1));
  return folder(path.substr(0, cut), known);
}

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

bool Exclusions::Memo::Excludes(std::string_view path, const RootSpellings& roots) {
  if (ex_.globs_.empty()) return false;
  if (Excludes(path)) return true;
  return roots.Respell(path, respelled_) && Excludes(respelled_);
}

Exclusions::Memo::Spelling Exclusions::Memo::spell(const std::string& whole) const {
  Spelling s;
  s.path = whole;
  s.path.push_back('/');
  bool byPath = false;
  for (uint32_t g = 0; g < ex_.globs_.size(); ++g) {
    const std::string& fixed = ex_.prefixes_[g];
    if (fixed.size() <= s.path.size() ? s.path.starts_with(fixed) : fixed.starts_with(s.path)) {
      s.globs.push_back(g);
      byPath = byPath || !ex_.names_[g];
    }
  }
  if (!byPath) s.path = std::string();  // names alone answer: not kept
  return s;
}

std::optional<Exclusions::Memo::Folder> Exclusions::Memo::ForFolder(std::string_view folder,
                                                                   const RootSpellings& roots) {
  // Tops ("/", "c:/") keep their separator when cleaned: their files are
  // asked whole.
  const std::string clean = platform::Clean(folder, ex_.style_);
  if (clean.empty() || platform::IsSeparator(clean.back(), ex_.style_) || clean.ends_with(':')) return std::nullopt;
  Folder f;
  const std::string whole = ex_.normalised(clean);
  f.excluded = ex_.folder(whole, &folders_);
  f.spelled = spell(whole);
  if (!f.excluded && roots.Respell(clean, respelled_)) {
    const std::string realClean = platform::Clean(respelled_, ex_.style_);
    if (realClean.empty() || platform::IsSeparator(realClean.back(), ex_.style_) || realClean.ends_with(':'))
      return std::nullopt;
    const std::string real = ex_.normalised(realClean);
    f.excluded = ex_.folder(real, &folders_);
    f.respelled = true;
    f.real = spell(real);
  }
  return f;
}

bool Exclusions::Memo::matchName(const Spelling& s, std::string_view name) {
  if (s.globs.empty()) return false;
  const std::string plain = ex_.normalised(name);
  bool whole = false;  // candidate_ holds the whole path
  for (uint32_t g : s.globs) {
    if (ex_.names_[g]) {
      if (ex_.names_[g]->Match(plain)) return true;
      continue;
    }
    if (!whole) {
      candidate_.assign(s.path);
      candidate_.append(plain);
      whole = true;
    }
    if (ex_.globs_[g].Match(candidate_)) return true;
  }
  return false;
}

bool Exclusions::Memo::ExcludesName(const Folder& folder, std::string_view name) {
  if (folder.excluded) return true;
  return matchName(folder.spelled, name) || (folder.respelled && matchName(folder.real, name));
}

}  // namespace tidyhawk::match
