// A broken invariant is a crash for libFuzzer: it saves the input that did it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond, what)                                                   \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, \
                   std::string_view(what).data());                               \
      std::abort();                                                              \
    }                                                                            \
  } while (0)
