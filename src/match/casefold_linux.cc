#include <glib.h>

#include "match/casefold.h"
#include "match/casefold_internal.h"

namespace tidyhawk::match {

void AppendLowerUnicode(std::string& out, std::string_view text) {
  // g_utf8_strdown applies the full mappings (one character may become
  // several) and needs valid UTF-8, which the caller guarantees.
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  if (lowered == nullptr) {
    out.append(text);
    return;
  }
  out.append(lowered);
  g_free(lowered);
}

}  // namespace tidyhawk::match
