/*
 * Tests the page helpers on small hand-made inputs, without a shell or a real page. Tables of
 * cases drive the lookups, the media types and the argument parsing, with a null or a false flag
 * marking an input that must find nothing or be refused. The address and the policy are checked by
 * direct calls.
 */
#include "shell/common/page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidyhawk::shell {
namespace {

TEST(PageTest, FindPageFile) {
  constexpr EmbeddedFile files[] = {{"index.html", "i"}, {"assets/app.js", "a"}};
  struct Case {
    const char* request;
    const char* want;  // nullptr: not found
  };
  // "/assets/" finds nothing because "index.html" stands in for the empty path only; dot parts, a
  // second slash and letter case are compared as they are.
  const Case cases[] = {
      {"/", "index.html"},           {"", "index.html"},
      {"/?token=x", "index.html"},   {"/index.html#top", "index.html"},
      {"/assets/app.js", "assets/app.js"}, {"assets/app.js", "assets/app.js"},
      {"/assets/app.js?v=2", "assets/app.js"}, {"/assets/", nullptr},
      {"/assets/../index.html", nullptr},  {"//index.html", nullptr},
      {"/ASSETS/app.js", nullptr},
  };
  for (const auto& c : cases) {
    auto f = FindPageFile(files, c.request);
    if (c.want) {
      ASSERT_TRUE(f.has_value()) << c.request;
      EXPECT_EQ(f->Path, c.want) << c.request;
    } else {
      EXPECT_FALSE(f.has_value()) << c.request;
    }
  }
}

TEST(PageTest, StartScreenFromTheArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the screen, or the start of the reason it was refused
    bool ok;
  };
  // A screen must match whole: "../etc" and "history#x" are refused, not trimmed. Where --show
  // comes twice, the second wins.
  const Case cases[] = {
      {{}, "", true},
      {{"--show", "history"}, "history", true},
      {{"--show=settings"}, "settings", true},
      {{"--show", "history", "--show", "settings"}, "settings", true},
      {{"--show"}, "--show needs a screen", false},
      {{"--show", "../etc"}, "--show: unknown screen \"../etc\"", false},
      {{"--show=history#x"}, "--show: unknown screen", false},
      {{"--show="}, "--show: unknown screen \"\"", false},
      {{"history"}, "unknown argument \"history\"", false},
  };
  for (const auto& c : cases) {
    auto got = StartScreenArgument(c.args);
    // Has to hold before the value or the error is read. The empty list is handled apart because
    // back() needs an element.
    ASSERT_EQ(got.has_value(), c.ok) << (c.args.empty() ? "" : c.args.back());
    // A refusal is matched by the start of its message, leaving the rest free to change.
    if (c.ok)
      EXPECT_EQ(*got, c.want);
    else
      EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
  }
}

TEST(PageTest, StartScreenInTheAddress) {
  EXPECT_EQ(WithStartScreen("app://tidyhawk/index.html", ""), "app://tidyhawk/index.html");
  EXPECT_EQ(WithStartScreen("app://tidyhawk/index.html", "history"), "app://tidyhawk/index.html#show=history");
  EXPECT_EQ(WithStartScreen("http://127.0.0.1:5/?token=ab", "history"), "http://127.0.0.1:5/?token=ab#show=history");
  // The old fragment goes; in the line above the query stays, as it comes before the '#'.
  EXPECT_EQ(WithStartScreen("http://127.0.0.1:5/#x", "settings"), "http://127.0.0.1:5/#show=settings");
}

TEST(PageTest, FindPageIcon) {
  struct Case {
    std::vector<EmbeddedFile> files;
    const char* want;  // nullptr: none
  };
  // In the third case ".svg" is the wrong extension, "iconic" leaves "ic" without a dash, and
  // "-a/b" holds a further folder. In the fourth, one path starts elsewhere and the other file has
  // no data.
  const Case cases[] = {
      {{{"index.html", "i"}, {"assets/icon-Bx3k_9.png", "png"}}, "assets/icon-Bx3k_9.png"},
      {{{"assets/icon.png", "png"}}, "assets/icon.png"},
      {{{"assets/icon.svg", "svg"}, {"assets/iconic.png", "x"}, {"assets/icon-a/b.png", "x"}}, nullptr},
      {{{"other/assets/icon.png", "x"}, {"assets/icon-x.png", ""}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    auto f = FindPageIcon(c.files);
    if (c.want) {
      ASSERT_TRUE(f.has_value()) << c.want;
      EXPECT_EQ(f->Path, c.want);
    } else {
      EXPECT_FALSE(f.has_value()) << (f ? f->Path : "");
    }
  }
}

TEST(PageTest, ContentTypes) {
  // "index-4f2a.CSS" checks that case is ignored, "assets.d/noext" that a dot in a folder name
  // starts no extension.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-4f2a.js", "text/javascript; charset=utf-8"},
      {"assets/index-4f2a.CSS", "text/css; charset=utf-8"},
      {"assets/icon.svg", "image/svg+xml"},
      {"assets/icon.png", "image/png"},
      {"favicon.ico", "image/x-icon"},
      {"assets/font.woff2", "font/woff2"},
      {"assets.d/noext", "application/octet-stream"},
      {"data.bin", "application/octet-stream"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(ContentTypeFor(path), want) << path;
}

TEST(PageTest, PolicyConfinesThePage) {
  std::string csp = PageContentSecurityPolicy("'self'", "");
  // The semicolon in "script-src 'self';" proves that nothing follows 'self' there, unlike
  // style-src, which adds 'unsafe-inline'.
  for (const char* part : {"default-src 'none'", "script-src 'self';", "connect-src 'none'",
                           "frame-ancestors 'none'", "base-uri 'none'", "form-action 'none'"})
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  EXPECT_EQ(csp.find("'unsafe-eval'"), std::string::npos);
  EXPECT_NE(PageContentSecurityPolicy("'self'", "ws://127.0.0.1:5").find("connect-src ws://127.0.0.1:5;"),
            std::string::npos);
}

}  // namespace
}  // namespace tidyhawk::shell
