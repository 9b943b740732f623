// Files built into the program at build time (rule files, the page, the
// project file). Generated sources define the tables; see cmake/embed.py.
#pragma once

#include <span>
#include <string_view>

namespace tidyhawk {

struct EmbeddedFile {
  std::string_view Path;  // "/"-separated, relative to the embedded tree's base
  std::string_view Data;
};

}  // namespace tidyhawk
