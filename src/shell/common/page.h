// The page's files as both shells serve them: lookup by request path, media
// types, and the Content-Security-Policy that confines the page to itself.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/embedded.h"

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

// The Content-Type for a file name, with "; charset=utf-8" for text;
// "application/octet-stream" for unknown extensions.
std::string ContentTypeFor(std::string_view path);

// The page may load scripts, styles, images and fonts only from itself,
// connect only to `connect_src` ("'none'" when empty), and may not be framed,
// post forms or change its base. Inline styles are allowed (dialog libraries
// inject <style> elements); inline scripts are not.
std::string PageContentSecurityPolicy(std::string_view self_source, std::string_view connect_src);

}  // namespace tidyhawk::shell
