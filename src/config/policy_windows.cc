// The machine policy from the registry: the values of
// HKLM\SOFTWARE\Policies\Tidyhawk, named as the policy file's keys.
//   disabled_rules, exclusions   REG_MULTI_SZ (one id or pattern a line),
//                                or REG_SZ holding a JSON array
//   min_age_days, schedule       REG_SZ holding the JSON object
//   allow_delete_for_good,
//   self_update                  REG_DWORD (0 = false, else true)
#include <windows.h>

#include <cstring>
#include <vector>

#include "config/policy.h"
#include "platform/utf16.h"
#include "platform/winerror.h"

namespace tidyhawk::config {

namespace {

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

Result<Json> readValue(HKEY key, const std::wstring& name, const std::string& utf8Name) {
  DWORD type = 0;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return Fail(platform::FromWindowsError(static_cast<unsigned long>(rc)));
  std::vector<BYTE> data(size + sizeof(wchar_t) * 2, 0);
  rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
  if (rc != ERROR_SUCCESS) return Fail(platform::FromWindowsError(static_cast<unsigned long>(rc)));
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD v = 0;
    std::memcpy(&v, data.data(), sizeof v);
    if (utf8Name == "allow_delete_for_good" || utf8Name == "self_update") return Json(v != 0);
    return Json(static_cast<int64_t>(v));
  }
  const auto* w = reinterpret_cast<const wchar_t*>(data.data());
  const size_t chars = size / sizeof(wchar_t);
  if (type == REG_MULTI_SZ) {
    Json list = Json::array();
    size_t start = 0;
    for (size_t i = 0; i < chars; ++i) {
      if (w[i] != L'\0') continue;
      if (i > start) list.push_back(platform::Narrow(std::wstring_view(w + start, i - start)));
      start = i + 1;
    }
    return list;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::wstring_view text(w, chars);
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    const std::string s = platform::Narrow(text);
    try {
      return Json::parse(s);
    } catch (const std::exception& e) {
      return Fail(fmt::format("value \"{}\": {}", utf8Name, JsonErrorMessage(e.what())));
    }
  }
  return Fail(fmt::format("value \"{}\": unexpected registry type {}", utf8Name, type));
}

}  // namespace

Result<std::optional<Json>> ReadPolicyRegistry() {
  Key key;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Tidyhawk", 0, KEY_READ, &key.h);
  if (rc == ERROR_FILE_NOT_FOUND) return std::optional<Json>();
  if (rc != ERROR_SUCCESS) return Fail(platform::FromWindowsError(static_cast<unsigned long>(rc)));
  Json out = Json::object();
  // Every value of the key, so that a misspelt name is refused as in a file.
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD len = 256;
    rc = RegEnumValueW(key.h, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return Fail(platform::FromWindowsError(static_cast<unsigned long>(rc)));
    const std::wstring wname(name, len);
    const std::string utf8 = platform::Narrow(wname);
    if (utf8.empty()) continue;  // the key's default value
    auto v = readValue(key.h, wname, utf8);
    if (!v) return Fail(v.error());
    out[utf8] = std::move(*v);
  }
  return std::optional<Json>(std::move(out));
}

}  // namespace tidyhawk::config
