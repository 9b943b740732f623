#include "shell/common/page.h"

#include <gtest/gtest.h>

#include <vector>

namespace tidyhawk::shell {
namespace {

TEST(PageTest, FindPageFile) {
  constexpr EmbeddedFile files[] = {{"index.html", "i"}, {"assets/app.js", "a"}};
  struct Case {
    const char* request;
    const char* want;  // nullptr: not found
  };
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

TEST(PageTest, FindPageIcon) {
  struct Case {
    std::vector<EmbeddedFile> files;
    const char* want;  // nullptr: none
  };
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
  for (const char* part : {"default-src 'none'", "script-src 'self';", "connect-src 'none'",
                           "frame-ancestors 'none'", "base-uri 'none'", "form-action 'none'"})
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  EXPECT_EQ(csp.find("'unsafe-eval'"), std::string::npos);
  EXPECT_NE(PageContentSecurityPolicy("'self'", "ws://127.0.0.1:5").find("connect-src ws://127.0.0.1:5;"),
            std::string::npos);
}

}  // namespace
}  // namespace tidyhawk::shell
