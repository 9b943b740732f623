/*
 * Turns pattern text into bit masks and runs them over candidates without backtracking. Parser
 * builds a tree whose items index one shared token store, expand flattens the braces into plain
 * token lists, and Compile makes one Program of each list. Matching keeps a set of live states,
 * one bit for each token position, and moves the whole set one character at a time. Sets that fit
 * in one word take the shorter path of close1 and advance1, which Start and Advance also use to
 * match piece by piece.
 */
#include "match/glob.h"

#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"

namespace tidyhawk::match {

namespace {

// Compile checks the token count plus the accepting state against this limit, which keeps the
// fixed arrays in Program::match from being overrun.
constexpr int kMaxWords = 16;  // state sets live on the stack: up to 1023 tokens
// Limits the lists at each nesting level as well as the total: ten groups of two give 1024 and
// pass, an eleventh fails.
constexpr size_t kMaxAlternatives = 1024;

// Decodes one code point at s[i]; an invalid sequence yields U+FFFD for its
// first byte only, so matching can always make progress.
uint32_t decode(std::string_view s, size_t& i) {
  char32_t cp;
  const size_t len = DecodeUtf8(s, i, cp);
  if (len == 0) {
    ++i;
    return kReplacementCharacter;
  }
  i += len;
  return cp;
}

// Multi-word bit set helpers; bit i of word i/64.
inline void shiftLeftOr(uint64_t* dst, const uint64_t* src, int words) {
  // Bit 63 of one word moves into bit 0 of the next, so token 63 hands over to state 64.
  uint64_t carry = 0;
  for (int w = 0; w < words; ++w) {
    const uint64_t v = src[w];
    dst[w] |= (v << 1) | carry;
    carry = v >> 63;
  }
}

}  // namespace

// For a star the answer means that it can absorb c and stay where it is. A negated class accepts
// "/" unless its set holds it.
bool Glob::Token::matches(uint32_t c) const {
  switch (kind) {
    case Kind::kLiteral:
      return c == ch;
    case Kind::kSingle:
    case Kind::kStar:
      return c != '/';
    case Kind::kSuper:
      return true;
    case Kind::kClass: {
      bool in = false;
      for (const Range& r : set)
        if (c >= r.lo && c <= r.hi) {
          in = true;
          break;
        }
      return in != negated;
    }
  }
  return false;
}

// Splits the tokens that accept c by what happens to their state: stars keep it (stayMask), others
// pass it to the next token (adv). For "a*" and the character "a", adv gets bit 0 and stayMask bit
// 1. Both buffers need room for words entries.
void Glob::Program::masksFor(uint32_t c, uint64_t* adv, uint64_t* stayMask) const {
  for (int w = 0; w < words; ++w) adv[w] = stayMask[w] = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (!t.matches(c)) continue;
    const uint64_t bit = uint64_t{1} << (i % 64);
    if (t.kind == Kind::kStar || t.kind == Kind::kSuper)
      stayMask[i / 64] |= bit;
    else
      adv[i / 64] |= bit;
  }
}

// The one-word case, which is every pattern of up to 63 tokens.
uint64_t Glob::Program::close1(uint64_t set) const {
  // A live state at a token that may match nothing also makes the next state live. For "*", set 1
  // grows to 3 and then stops; bits are only added, so the loop ends.
  const uint64_t e = empty[0];
  for (;;) {
    const uint64_t grown = set | ((set & e) << 1);
    if (grown == set) return set;
    set = grown;
  }
}

uint64_t Glob::Program::advance1(uint64_t cur, std::string_view s) const {
  // Valid for one-word programs, where a table row is a single entry and the byte is the index.
  // For "a*", the start set 1 becomes 2 after "a" and closes to 6, which holds accepting bit 2.
  const uint64_t* adv = advance.data();
  const uint64_t* st = stay.data();
  const uint64_t e = empty[0];
  size_t i = 0;
  while (i < s.size() && cur != 0) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint64_t a, k;
    if (b < 0x80) {
      a = adv[b];
      k = st[b];
      ++i;
    } else {
      masksFor(decode(s, i), &a, &k);
    }
    uint64_t next = ((cur & a) << 1) | (cur & k);
    // Most patterns have no run of adjacent stars: one step closes the set.
    uint64_t grown = next | ((next & e) << 1);
    if (grown != next) grown = close1(grown);
    cur = grown;
  }
  return cur;
}

// Reads the first alternative and its first word alone, so the result has meaning only when
// Incremental() holds.
uint64_t Glob::Start() const { return alternatives_[0].close1(1); }

// Each call decodes its text on its own, so a prefix must be cut between characters, not inside a
// UTF-8 sequence.
uint64_t Glob::Advance(uint64_t state, std::string_view text) const {
  return alternatives_[0].advance1(state, text);
}

bool Glob::Program::match(std::string_view s) const {
  if (words == 1) return (advance1(close1(1), s) >> tokens.size()) & 1;
  uint64_t cur[kMaxWords] = {};
  uint64_t nxt[kMaxWords];
  uint64_t advBuf[kMaxWords];
  uint64_t stayBuf[kMaxWords];
  const uint64_t* emptyMask = empty.data();

  // Adds the states reachable through tokens that may match nothing.
  auto close = [&](uint64_t* set) {
    for (;;) {
      uint64_t grow[kMaxWords] = {};
      for (int w = 0; w < words; ++w) grow[w] = set[w] & emptyMask[w];
      uint64_t before[kMaxWords];
      for (int w = 0; w < words; ++w) before[w] = set[w];
      shiftLeftOr(set, grow, words);
      bool changed = false;
      for (int w = 0; w < words; ++w) changed |= (set[w] != before[w]);
      if (!changed) return;
    }
  };

  cur[0] = 1;
  close(cur);
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const uint64_t* adv;
    const uint64_t* st;
    if (b < 0x80) {
      adv = &advance[static_cast<size_t>(b) * words];
      st = &stay[static_cast<size_t>(b) * words];
      ++i;
    } else {
      masksFor(decode(s, i), advBuf, stayBuf);
      adv = advBuf;
      st = stayBuf;
    }
    uint64_t moved[kMaxWords];
    bool any = false;
    for (int w = 0; w < words; ++w) {
      moved[w] = cur[w] & adv[w];
      nxt[w] = cur[w] & st[w];
    }
    // Stars have already kept their states in nxt; the consumed tokens are added one place up, and
    // closing must follow both.
    shiftLeftOr(nxt, moved, words);
    close(nxt);
    for (int w = 0; w < words; ++w) {
      cur[w] = nxt[w];
      any |= nxt[w] != 0;
    }
    if (!any) return false;
  }
  // The accepting bit belongs to no token, so it drops out when a further character is read; if it
  // is set here, the whole candidate matched.
  const size_t accept = tokens.size();
  return (cur[accept / 64] >> (accept % 64)) & 1;
}

namespace {

// Parse tree: a sequence of items, each a token or a set of alternatives.
struct Seq;
struct Item {
  bool isAlt = false;
  size_t token = 0;       // index into the parser's token store
  std::vector<Seq> alts;  // when isAlt
};
struct Seq {
  std::vector<Item> items;
};

// One cursor, i_, is shared by the recursive calls. Items refer to tokens by index because the
// store grows during parsing and may move its elements.
class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  std::vector<Glob::Token> tokens;

  // Parses up to the end, or inside braces up to "," or "}" (left unread).
  Result<Seq> sequence(bool inBrace) {
    Seq seq;
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (inBrace && (c == ',' || c == '}')) return seq;
      if (c == '*') {
        ++i_;
        Glob::Token t;
        t.kind = Glob::Kind::kStar;
        if (i_ < p_.size() && p_[i_] == '*') {
          ++i_;
          t.kind = Glob::Kind::kSuper;
        }
        push(seq, std::move(t));
      } else if (c == '?') {
        ++i_;
        Glob::Token t;
        t.kind = Glob::Kind::kSingle;
        push(seq, std::move(t));
      } else if (c == '[') {
        auto t = charClass();
        if (!t) return std::unexpected(t.error());
        push(seq, std::move(*t));
      } else if (c == '{') {
        ++i_;
        Item alt;
        alt.isAlt = true;
        for (;;) {
          auto s = sequence(true);
          if (!s) return s;
          alt.alts.push_back(std::move(*s));
          if (i_ >= p_.size()) return Fail("unclosed {");
          const char end = p_[i_++];
          if (end == '}') break;
        }
        seq.items.push_back(std::move(alt));
      } else if (c == '\\') {
        ++i_;
        if (i_ >= p_.size()) return Fail("trailing \\");
        literal(seq, decode(p_, i_));
      } else {
        literal(seq, decode(p_, i_));
      }
    }
    if (inBrace) return Fail("unclosed {");
    return seq;
  }

 private:
  void push(Seq& seq, Glob::Token t) {
    Item it;
    it.token = tokens.size();
    tokens.push_back(std::move(t));
    seq.items.push_back(std::move(it));
  }
  void literal(Seq& seq, uint32_t cp) {
    Glob::Token t;
    t.kind = Glob::Kind::kLiteral;
    t.ch = cp;
    push(seq, std::move(t));
  }

  Result<uint32_t> classChar() {
    if (i_ >= p_.size()) return Fail("unclosed [");
    if (p_[i_] == '\\') {
      ++i_;
      if (i_ >= p_.size()) return Fail("unclosed [");
    }
    return decode(p_, i_);
  }

  Result<Glob::Token> charClass() {
    ++i_;  // "["
    Glob::Token t;
    t.kind = Glob::Kind::kClass;
    if (i_ < p_.size() && p_[i_] == '!') {
      t.negated = true;
      ++i_;
    }
    for (;;) {
      if (i_ >= p_.size()) return Fail("unclosed [");
      // The first unescaped "]" closes the class, even directly after "[", so "[]" ends up empty
      // and is refused.
      if (p_[i_] == ']') {
        ++i_;
        break;
      }
      auto lo = classChar();
      if (!lo) return std::unexpected(lo.error());
      uint32_t hi = *lo;
      // A "-" right before "]" is an ordinary member: "[a-]" holds "a" and "-".
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        auto h = classChar();
        if (!h) return std::unexpected(h.error());
        hi = *h;
        if (hi < *lo) return Fail("reversed range in [ ]");
      }
      t.set.push_back({*lo, hi});
    }
    if (t.set.empty()) return Fail("empty [ ]");
    return t;
  }

  std::string_view p_;
  size_t i_ = 0;
};

// Expands the alternatives into brace-free token index lists.
Status expand(const Seq& seq, std::vector<std::vector<size_t>>& out) {
  // Starts with one empty list so that the first item has something to extend. Each brace group
  // multiplies the lists by its choices: "x{a,b}{c,d}" gives xac, xad, xbc and xbd.
  std::vector<std::vector<size_t>> acc(1);
  for (const Item& it : seq.items) {
    if (!it.isAlt) {
      for (auto& a : acc) a.push_back(it.token);
      continue;
    }
    std::vector<std::vector<size_t>> choices;
    for (const Seq& alt : it.alts) {
      auto st = expand(alt, choices);
      if (!st) return st;
    }
    std::vector<std::vector<size_t>> next;
    for (const auto& a : acc)
      for (const auto& c : choices) {
        if (next.size() >= kMaxAlternatives) return Fail("too many alternatives");
        auto v = a;
        v.insert(v.end(), c.begin(), c.end());
        next.push_back(std::move(v));
      }
    acc = std::move(next);
  }
  for (auto& a : acc) {
    if (out.size() >= kMaxAlternatives) return Fail("too many alternatives");
    out.push_back(std::move(a));
  }
  return Ok();
}

}  // namespace

Result<Glob> Glob::Compile(std::string_view pattern) {
  auto bad = [&](const Error& e) {
    return Fail(fmt::format("bad pattern \"{}\": {}", pattern, e.message()));
  };
  Parser parser(pattern);
  auto tree = parser.sequence(false);
  if (!tree) return bad(tree.error());
  std::vector<std::vector<size_t>> seqs;
  if (auto st = expand(*tree, seqs); !st) return bad(st.error());

  Glob g;
  for (const auto& seq : seqs) {
    Program prog;
    // Adjacent stars of any kind collapse: "***" is "**" followed by "*",
    // which matches what "**" alone does.
    for (size_t idx : seq) {
      const Token& t = parser.tokens[idx];
      if ((t.kind == Kind::kStar || t.kind == Kind::kSuper) && !prog.tokens.empty()) {
        Token& last = prog.tokens.back();
        if (last.kind == Kind::kSuper) continue;
        if (last.kind == Kind::kStar) {
          // For "*" followed by "**" the earlier token is widened. This runs after expansion, so
          // stars that meet across a brace are merged too.
          if (t.kind == Kind::kSuper) last.kind = Kind::kSuper;
          continue;
        }
      }
      prog.tokens.push_back(t);
    }
    const size_t n = prog.tokens.size();
    if (n + 1 > static_cast<size_t>(kMaxWords) * 64) return bad(Error("pattern too long"));
    // Rounds up with one extra bit for accepting: 63 tokens need one word, 64 need two.
    prog.words = static_cast<int>((n + 1 + 63) / 64);
    const auto words = static_cast<size_t>(prog.words);
    prog.advance.assign(128 * words, 0);
    prog.stay.assign(128 * words, 0);
    prog.empty.assign(words, 0);
    for (uint32_t c = 0; c < 128; ++c) prog.masksFor(c, &prog.advance[c * words], &prog.stay[c * words]);
    // Counts the tokens that can consume a "/"; one "**" makes the count -1 for good.
    int seps = 0;
    for (size_t i = 0; i < n; ++i) {
      const Token& t = prog.tokens[i];
      if (t.kind == Kind::kStar || t.kind == Kind::kSuper) prog.empty[i / 64] |= uint64_t{1} << (i % 64);
      if (t.kind == Kind::kSuper)
        seps = -1;
      else if (seps >= 0 && (t.kind == Kind::kLiteral || t.kind == Kind::kClass) && t.matches('/'))
        ++seps;
    }
    if (g.maxSeparators_ >= 0) g.maxSeparators_ = (seps < 0) ? -1 : std::max(g.maxSeparators_, seps);
    g.alternatives_.push_back(std::move(prog));
  }
  return g;
}

bool Glob::Match(std::string_view candidate) const {
  for (const Program& p : alternatives_)
    if (p.match(candidate)) return true;
  return false;
}

}  // namespace tidyhawk::match
