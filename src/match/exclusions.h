// What the user keeps: exclusion patterns over full paths. A pattern uses the
// rule files' glob language (match/glob.h) and is matched against the whole
// path of a file or folder. One that begins with "*" is used as written ("**/*.keep"
// keeps every file of that name anywhere); any other is expanded first
// ("~/", %VAR%; see platform::ExpandPath) and must then be absolute
// ("~/.cache/pip/**" keeps everything below that folder). A path is excluded
// when it, or any folder above it, matches a pattern. In the Windows style
// both sides are compared case-blind and with "/" for either slash (so "\"
// there is a separator, never an escape).
//
// A place can be spelled more than one way when a link lies on the way
// (~/cachelink/app where ~/cachelink leads to ~/.cache, or /data/cache/app
// where ~/.cache leads to /data/cache). So that either spelling keeps the
// file, a pattern is also compiled with its fixed part at its real location
// (Resolve), and a file below a root that is reached through a link is also
// looked at by its real location (RootSpellings).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/paths.h"
#include "match/glob.h"

namespace tidyhawk::match {

// The real location of an existing path, every link on the way followed;
// nullopt when the path does not exist or cannot be resolved.
using RealPathFn = std::function<std::optional<std::string>(const std::string& path)>;

// Patterns as written -> the same patterns at their real location
// (Exclusions::Resolve), as the settings keep them.
using ResolvedPatterns = std::map<std::string, std::string>;

class Exclusions {
 public:
  Exclusions() = default;  // excludes nothing

  // Compiles every pattern. Fails on the first bad one, naming it and why.
  // With unexpanded given, a pattern whose expansion fails here (a variable
  // this system does not set, such as a Windows folder on Linux) names no
  // path here: it is left out and its reason added to *unexpanded instead.
  //
  // Each pattern also keeps what its other spellings match: the one saved
  // for it in *saved (a value that is not a usable pattern is passed over;
  // one saved for a pattern left out still keeps), and, with realPath
  // given, the one Resolve gives now. Both only ever add to what is kept.
  static Result<Exclusions> Compile(const std::vector<std::string>& patterns, platform::PathStyle style,
                                    const platform::EnvLookup& env,
                                    std::vector<std::string>* unexpanded = nullptr,
                                    const ResolvedPatterns* saved = nullptr, const RealPathFn& realPath = {});
  // The running system's style, environment and real locations.
  static Result<Exclusions> Compile(const std::vector<std::string>& patterns,
                                    std::vector<std::string>* unexpanded = nullptr,
                                    const ResolvedPatterns* saved = nullptr);

  // The pattern with its fixed part moved to where that place really is.
  // The fixed part is the run of whole folder names at the start of the
  // pattern, after "~/" and %VAR% expansion, that holds no glob syntax (a
  // one-character set such as "[*]" and, in the POSIX style, "\x" read as
  // the character itself). Its longest leading part that exists is
  // replaced by its real location (realPath), and the rest of the pattern
  // follows as written. nullopt when that is the place as written (no link
  // on the way), for a pattern that begins with "*", and when realPath is
  // empty; fails when the pattern is bad or does not expand here.
  static Result<std::optional<std::string>> Resolve(std::string_view pattern, platform::PathStyle style,
                                                    const platform::EnvLookup& env, const RealPathFn& realPath);
  // The running system's style, environment and real locations.
  static Result<std::optional<std::string>> Resolve(std::string_view pattern);

  // The running system's real location of a path: realpath(3) on POSIX
  // systems. Windows paths are taken as they are written (always nullopt).
  static std::optional<std::string> NativeRealPath(const std::string& path);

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

  // The roots a scan or clean reached its files by, each with its real
  // location, found once per root. A path below a root whose real location
  // differs (a link on the way to the root) has a second spelling: the same
  // path below that real location. Walks never follow links below a root,
  // so that second spelling is the file's own real location.
  class RootSpellings {
   public:
    RootSpellings() = default;  // no roots: every path has one spelling
    // realPath is asked once for each root (taken in clean form); it may be
    // empty. A root it finds no real location for is passed over.
    RootSpellings(const std::vector<std::string>& roots, platform::PathStyle style, const RealPathFn& realPath);

    // False when no root has another real location.
    bool empty() const { return linked_ == 0; }
    // Sets out to path's spelling below the real location of the innermost
    // root it lies at or below, when that root has another one; else false.
    bool Respell(std::string_view path, std::string& out) const;

   private:
    std::vector<std::pair<std::string, std::string>> roots_;  // clean root, real location; longest first
    platform::PathStyle style_ = platform::PathStyle::kPosix;
    size_t linked_ = 0;
  };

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
    // Excludes for path as it was reached, or else by its real location.
    bool Excludes(std::string_view path, const RootSpellings& roots);

    // One spelling of a folder: its normalised path with a final "/", and
    // the patterns worth matching below it.
    struct Spelling {
      std::string path;  // empty when every pattern in globs reads names only
      std::vector<uint32_t> globs;
    };
    // For the many files of one folder: the folder's verdict, and the
    // patterns that may still match a file of it (those whose fixed start
    // fits the folder's path), worked out once.
    struct Folder {
      bool excluded = false;  // the folder, or one above it, matches
      bool respelled = false;
      Spelling spelled, real;  // as reached; at its real location when respelled
    };
    // folder: a full path, as the files' paths start (its final separator
    // may be there or not). nullopt for a folder whose files must each be
    // asked by their whole path (a drive's top). The caller keeps it as
    // long as it has files of that folder to ask about.
    std::optional<Folder> ForFolder(std::string_view folder, const RootSpellings& roots);
    // Drops the verdicts remembered for folders so far (between lists).
    void Forget() { folders_.clear(); }
    // Excludes for the file name of that folder; the same answer as
    // Excludes(folder + name, roots).
    bool ExcludesName(const Folder& folder, std::string_view name);

   private:
    Spelling spell(const std::string& whole) const;
    bool matchName(const Spelling& s, std::string_view name);

    const Exclusions& ex_;
    FolderVerdicts folders_;
    std::string respelled_;
    std::string candidate_;
  };

 private:
  // Adds the compiled form of one expanded pattern unless it is there
  // already.
  Status add(std::string_view expanded);
  std::string normalised(std::string_view path) const;
  bool any(std::string_view candidate) const;
  // Whether a folder above path (or the folder dir, or one above it)
  // matches; each verdict looked up in and added to known when given.
  bool above(std::string_view path, FolderVerdicts* known) const;
  bool folder(std::string_view dir, FolderVerdicts* known) const;

  std::vector<Glob> globs_;
  std::vector<std::string> texts_;  // what each glob was compiled from
  // Per glob: the plain ASCII text every path it matches starts with.
  std::vector<std::string> prefixes_;
  // Per glob: for "**/<name pattern>", where the name pattern can match no
  // "/", the name pattern alone: a file's path then matches exactly when its
  // name does (its path always holds a "/"). Empty for other globs.
  std::vector<std::optional<Glob>> names_;
  platform::PathStyle style_ = platform::PathStyle::kPosix;
};

}  // namespace tidyhawk::match
