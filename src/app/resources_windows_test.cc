// The resources built into tidyhawk.exe: version block, manifest and icon.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/utf16.h"

#include <windows.h>

namespace tidyhawk::app {
namespace {

using ::testing::HasSubstr;

#ifdef TIDYHAWK_GUI_EXE
const std::wstring kExe = platform::Widen(TIDYHAWK_GUI_EXE);

// Reads one string from the version block. The query hands back a pointer into info, so the text
// is copied out. A missing name gives an empty string, which fails the caller's comparison without
// ending the test.
std::wstring stringValue(const std::vector<char>& info, const wchar_t* name) {
  // The eight hex digits are the language and code page pair, 0000 and 04b0, the same pair
  // VersionBlock checks in the Translation entry.
  std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  wchar_t* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) || !value) return L"";
  // The length counts characters with the closing zero: 1.4.0 is reported as 6 and 5 are kept. A
  // length of 0 must not reach the subtraction, as len is unsigned and would wrap.
  return std::wstring(value, len > 0 ? len - 1 : 0);
}

TEST(ResourcesWindows, VersionBlock) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(kExe.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(kExe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The high word is the major number and the low word the minor one, so 1.4 is 0x00010004. The
  // last two parts are in the LS half.
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 4u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 4u);
  struct Translation {
    WORD language, codePage;
  }* tr = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr), &len));
  // The length is in bytes here: two WORDs make 4, so a second language pair would fail the check.
  ASSERT_EQ(len, sizeof(Translation));
  EXPECT_EQ(tr->language, 0x0000);
  EXPECT_EQ(tr->codePage, 0x04b0);
  EXPECT_EQ(stringValue(info, L"ProductName"), L"Tidyhawk");
  EXPECT_EQ(stringValue(info, L"FileDescription"), L"Tidyhawk");
  EXPECT_EQ(stringValue(info, L"ProductVersion"), L"1.4.0");
  EXPECT_EQ(stringValue(info, L"FileVersion"), L"1.4.0.0");
  EXPECT_EQ(stringValue(info, L"CompanyName"), L"Tidyhawk");
  EXPECT_THAT(stringValue(info, L"LegalCopyright"), HasSubstr(L"\u00a9"));
}

TEST(ResourcesWindows, ManifestAndIcon) {
  // Maps the file as data, so its resources can be read without running its code.
  HMODULE exe = LoadLibraryExW(kExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  HRSRC res = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(res, nullptr);
  const char* data = static_cast<const char*>(LockResource(LoadResource(exe, res)));
  // A resource has no closing zero to rely on, so the length comes from SizeofResource.
  const std::string manifest(data, SizeofResource(exe, res));
  EXPECT_THAT(manifest, HasSubstr(R"(level="asInvoker" uiAccess="false")"));
  EXPECT_THAT(manifest, HasSubstr("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">permonitorv2,system</dpiAwareness>"));
  EXPECT_THAT(manifest, HasSubstr(R"(name="Tidyhawk.Tidyhawk" version="1.4.0.0")"));
  EXPECT_THAT(manifest, HasSubstr(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"));
  for (const char* os : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                         "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
    EXPECT_THAT(manifest, HasSubstr(os));

  // The icon group: seven square 32-bit images, 256 (stored as 0) to 16.
  HRSRC group = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const unsigned char*>(LockResource(LoadResource(exe, group)));
  // The count sits in bytes 4 and 5 of the 6-byte header, low byte first: 7 and 0 give 7.
  const int count = dir[4] | (dir[5] << 8);
  ASSERT_EQ(count, 7);
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    // Entries follow the header at 14 bytes each, so the third one starts at 6 + 28 = 34. Bytes 0
    // and 1 are width and height.
    const unsigned char* e = dir + 6 + 14 * i;
    EXPECT_EQ(e[0], e[1]);
    EXPECT_EQ(e[6] | (e[7] << 8), 32) << "bits per pixel";
    sizes.push_back(e[0] == 0 ? 256 : e[0]);
  }
  EXPECT_THAT(sizes, ::testing::ElementsAre(256, 128, 64, 48, 32, 24, 16));
  // Comes last because dir points into the mapped file; manifest is a copy.
  FreeLibrary(exe);
}
#endif

}  // namespace
}  // namespace tidyhawk::app
