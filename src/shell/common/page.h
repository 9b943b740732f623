// The page's files as both shells serve them: lookup by request path, media
// types, and the Content-Security-Policy that confines the page to itself.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/embedded.h"
#include "base/error.h"

namespace tidyhawk::shell {

// The file for a request path ("/" and "" give "index.html"; a query or
// fragment is ignored; a leading "/" is optional). nullopt when no file has
// that exact path.
std::optional<EmbeddedFile> FindPageFile(std::span<const EmbeddedFile> files,
                                         std::string_view request_path);

// The program's icon among the page's files: the PNG the build emits from
// assets/icon.png ("assets/icon.png" or with the bundler's hash,
// "assets/icon-4f2a.png"). nullopt when the page carries none.
std::optional<EmbeddedFile> FindPageIcon(std::span<const EmbeddedFile> files);

// The screens the page can be told to open on at start ("history",
// "settings"); anything else is refused.
bool IsStartScreen(std::string_view screen);

// The desktop program's arguments (after the program's name): nothing, or
// "--show NAME" / "--show=NAME" with a start screen. Returns the screen
// (empty when none was asked for); fails on anything else, with the reason.
Result<std::string> StartScreenArgument(std::span<const std::string> args);

// The page's address told to open on `screen`: the address with the
// fragment "#show=<screen>", which the page reads once at start (a fragment
// stays in the browser, and survives the browser shell's redirect after the
// token). The address as it is when screen is empty.
std::string WithStartScreen(std::string_view address, std::string_view screen);

// The Content-Type for a file name, with "; charset=utf-8" for text;
// "application/octet-stream" for unknown extensions.
std::string ContentTypeFor(std::string_view path);

// The page may load scripts, styles, images and fonts only from itself,
// connect only to `connect_src` ("'none'" when empty), and may not be framed,
// post forms or change its base. Inline styles are allowed (dialog libraries
// inject <style> elements); inline scripts are not.
std::string PageContentSecurityPolicy(std::string_view self_source, std::string_view connect_src);

}  // namespace tidyhawk::shell
