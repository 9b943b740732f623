// What the user keeps: exclusion patterns over full paths. A pattern uses the
// rule files' glob language (scanner/glob.h) and is matched against the whole
// path of a file or folder. One that begins with "*" is used as written ("**/*.keep"
// keeps every file of that name anywhere); any other is expanded first
// ("~/", %VAR%; see platform::ExpandPath) and must then be absolute
// ("~/.cache/pip/**" keeps everything below that folder). A path is excluded
// when it, or any folder above it, matches a pattern. In the Windows style
// both sides are compared case-blind and with "/" for either slash (so "\"
// there is a separator, never an escape).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "platform/paths.h"
#include "scanner/glob.h"

namespace tidyhawk::scanner {

class Exclusions {
 public:
  Exclusions() = default;  // excludes nothing

  // Compiles every pattern. Fails on the first bad one, naming it and why.
  // With unexpanded given, a pattern whose expansion fails here (a variable
  // this system does not set, such as a Windows folder on Linux) names no
  // path here: it is left out and its reason added to *unexpanded instead.
  static Result<Exclusions> Compile(const std::vector<std::string>& patterns, platform::PathStyle style,
                                    const platform::EnvLookup& env,
                                    std::vector<std::string>* unexpanded = nullptr);
  // The running system's style and environment.
  static Result<Exclusions> Compile(const std::vector<std::string>& patterns,
                                    std::vector<std::string>* unexpanded = nullptr);

  // Checks one pattern without expanding it (the environment of a later scan
  // may differ): not empty, of a usable form, valid glob syntax. The reason
  // when not ("exclusion \"x\": ...").
  static Status Check(std::string_view pattern);

  // A pattern that keeps exactly `path` (a full path in `style`), for adding
  // to the list: each character the glob language reads as special ("*",
  // "?", "[", "{", "}", ",", and "\" in the POSIX style) is written as a
  // one-character set such as "[*]"; Windows separators are written "/".
  // With wholeFolder it keeps the folder holding path instead: that folder
  // itself and everything below it ("<folder>{,/**}"), so no clean removes
  // the folder whole either. Text that Compile would read as a %VARIABLE%
  // (two "%" or more) is kept as written by a leading "*", which can only
  // match the empty start of a full path.
  static std::string PatternFor(std::string_view path, bool wholeFolder, platform::PathStyle style);

  bool empty() const { return globs_.empty(); }

  // True when path (a full path) or a folder above it matches a pattern.
  // Thread-safe.
  bool Excludes(std::string_view path) const;

 private:
  // Folder -> whether it or a folder above it matches.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using FolderVerdicts = std::unordered_map<std::string, bool, Hash, std::equal_to<>>;

 public:
  // Excludes for many paths in a row (a scan's files): each folder's verdict
  // is worked out once and remembered, so files of one folder cost one match
  // of their own path each. One per thread.
  class Memo {
   public:
    explicit Memo(const Exclusions& ex) : ex_(ex) {}
    bool Excludes(std::string_view path);

   private:
    const Exclusions& ex_;
    FolderVerdicts folders_;
  };

 private:
  std::string normalised(std::string_view path) const;
  bool any(std::string_view candidate) const;
  // Whether a folder above path (or the folder dir, or one above it)
  // matches; each verdict looked up in and added to known when given.
  bool above(std::string_view path, FolderVerdicts* known) const;
  bool folder(std::string_view dir, FolderVerdicts* known) const;

  std::vector<Glob> globs_;
  platform::PathStyle style_ = platform::PathStyle::kPosix;
};

}  // namespace tidyhawk::scanner
