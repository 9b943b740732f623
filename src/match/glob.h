// Glob patterns over "/"-separated relative paths.
//
//   *        any run of characters without "/", possibly empty
//   **       any run of characters, "/" included, possibly empty
//   ?        one character other than "/"
//   [abc]    one character of the set (ranges a-z allowed; "/" may match)
//   [!abc]   one character not in the set ("/" may match)
//   {a,b}    one of the alternatives, each itself a pattern (may nest)
//   \x       the character x itself
//
// A "/" after "**" is an ordinary character: "**/*" needs at least one
// folder. Matching is exact (callers lower-case both sides for case-blind
// matching) and covers the whole candidate. Characters are Unicode code
// points; a byte that is not valid UTF-8 counts as one character U+FFFD.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tidyhawk::match {

class Glob {
 public:
  // Compiles `pattern`. Fails with "bad pattern %s: %s" (pattern, reason) on
  // an unclosed "[" or "{", an empty set, a reversed range, a trailing "\",
  // or too many alternatives.
  static Result<Glob> Compile(std::string_view pattern);

  // True when the whole of `candidate` matches. Never allocates. Thread-safe
  // (the compiled form is read-only).
  bool Match(std::string_view candidate) const;

  // Incremental matching, for walkers that match many names below one
  // folder: the state after a prefix is kept and advanced by the rest, so the
  // prefix is read once. Only when Incremental(); a state of 0 is dead: no
  // continuation of that prefix can match.
  bool Incremental() const { return alternatives_.size() == 1 && alternatives_[0].words == 1; }
  uint64_t Start() const;
  uint64_t Advance(uint64_t state, std::string_view text) const;
  bool Accepts(uint64_t state) const { return (state >> alternatives_[0].tokens.size()) & 1; }

  // The largest number of "/" a matching candidate can hold, or -1 when it is
  // unbounded. A walker need not list folders deeper than this.
  int MaxSeparators() const { return maxSeparators_; }

  // Compiled form; public only for the compiler in glob.cc.
  enum class Kind : uint8_t { kLiteral, kSingle, kClass, kStar, kSuper };
  struct Range {
    uint32_t lo, hi;
  };
  struct Token {
    Kind kind;
    bool negated = false;
    uint32_t ch = 0;        // kLiteral
    std::vector<Range> set; // kClass
    bool matches(uint32_t c) const;
  };

 private:
  // One brace-free alternative compiled for a shift-and simulation: state i
  // is "token i comes next"; bit n (one past the last token) accepts.
  struct Program {
    std::vector<Token> tokens;
    int words = 1;                   // 64-bit words per state set
    std::vector<uint64_t> advance;   // [128 * words]: ASCII char -> tokens it consumes
    std::vector<uint64_t> stay;      // [128 * words]: tokens that loop on the char
    std::vector<uint64_t> empty;     // [words]: tokens that may match nothing
    bool match(std::string_view s) const;
    uint64_t close1(uint64_t set) const;
    uint64_t advance1(uint64_t state, std::string_view s) const;
    void masksFor(uint32_t c, uint64_t* adv, uint64_t* stay) const;
  };

  std::vector<Program> alternatives_;
  int maxSeparators_ = 0;
};

}  // namespace tidyhawk::match
