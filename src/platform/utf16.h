// UTF-8 <-> UTF-16 conversion for the Windows system calls. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace tidyhawk::platform {

// Invalid input sequences become U+FFFD; they never fail.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace tidyhawk::platform
