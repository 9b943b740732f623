/*
 * Picks and labels the page's embedded files for the shells, writes the policy sent with them, and
 * carries a start screen from the program's arguments into the page's address. The functions share
 * no state. IsStartScreen holds the list of screens, against which StartScreenArgument checks a
 * name; WithStartScreen puts in the name it gets unchecked.
 */
#include "shell/common/page.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace tidyhawk::shell {

bool IsStartScreen(std::string_view screen) { return screen == "history" || screen == "settings"; }

// Reads left to right: a repeated --show overrides the one before, and the first bad argument ends
// the call even after a good one.
Result<std::string> StartScreenArgument(std::span<const std::string> args) {
  std::string screen;
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view value;
    if (args[i] == "--show") {
      if (i + 1 == args.size()) return Fail("--show needs a screen: history or settings");
      // Takes the next argument whatever it is, so "--show --show" is refused as an unknown
      // screen.
      value = args[++i];
    } else if (args[i].starts_with("--show=")) {
      value = std::string_view(args[i]).substr(7);
    } else {
      return Fail(fmt::format("unknown argument \"{}\" (usage: [--show history|settings])", args[i]));
    }
    if (!IsStartScreen(value))
      return Fail(fmt::format("--show: unknown screen \"{}\" (history or settings)", value));
    screen = std::string(value);
  }
  return screen;
}

std::string WithStartScreen(std::string_view address, std::string_view screen) {
  if (screen.empty()) return std::string(address);
  // An existing fragment is replaced; without a '#', find gives npos and substr keeps the whole
  // address.
  return fmt::format("{}#show={}", address.substr(0, address.find('#')), screen);
}

std::optional<EmbeddedFile> FindPageFile(std::span<const EmbeddedFile> files,
                                         std::string_view request_path) {
  std::string_view path = request_path;
  // Cut first, so that "/?token=x" becomes "/", then empty, then "index.html".
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const auto& f : files)
    if (f.Path == path) return f;
  return std::nullopt;
}

std::optional<EmbeddedFile> FindPageIcon(std::span<const EmbeddedFile> files) {
  constexpr std::string_view kStem = "assets/icon", kExt = ".png";
  for (const auto& f : files) {
    std::string_view p = f.Path;
    if (!p.starts_with(kStem) || !p.ends_with(kExt) || f.Data.empty()) continue;
    // Cannot go below zero, as the stem holds no dot to overlap the extension. For
    // "assets/icon-4f2a.png" the length is 20 - 11 - 4 = 5, "-4f2a".
    std::string_view middle = p.substr(kStem.size(), p.size() - kStem.size() - kExt.size());
    // Nothing in between, or the bundler's "-hash" (no further folder).
    if (middle.empty() || (middle.front() == '-' && middle.find('/') == std::string_view::npos)) return f;
  }
  return std::nullopt;
}

std::string ContentTypeFor(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // In "assets.d/noext" the last dot (6) comes before the last slash (8), so it belongs to the
  // folder and there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::string PageContentSecurityPolicy(std::string_view self_source, std::string_view connect_src) {
  // Both arguments go in as they are, so self_source may hold several sources parted by spaces.
  return fmt::format(
      "default-src 'none'; script-src {0}; style-src {0} 'unsafe-inline'; img-src {0} data:; "
      "font-src {0} data:; connect-src {1}; manifest-src {0}; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'none'",
      self_source, connect_src.empty() ? std::string_view("'none'") : connect_src);
}

}  // namespace tidyhawk::shell
