// The version resource of AppCore.dll and appcore.exe, read back as Windows
// reads it (GetFileVersionInfoW): the numbers and the strings of project()'s
// version.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IAppVersion.h"
#include "platform/DynamicLibrary.h"

namespace {

// Checks that the built binaries carry the version the headers define, in both forms the resource
// holds: packed numbers and strings. The test loads each file's resource into a buffer, compares
// the fixed block and then looks up strings through this helper. A string that is absent under
// this one language and code page comes back as "(none)", so the comparison fails with a readable
// value.
std::wstring Text(const std::vector<char>& data, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(data.data(), key.c_str(), &value, &length) || !value) return L"(none)";
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(VersionResourceTest, TheCoreAndTheToolCarryTheProjectVersion) {
    struct Case {
        const wchar_t* file;
        DWORD type;
    };
    const std::wstring version = []() {
        const std::string v = IAPP_VERSION_STRING;
        // Widens char by char, which is right for ASCII text such as digits and dots.
        return std::wstring(v.begin(), v.end());
    }();
    for (const Case& c : {Case{L"AppCore.dll", VFT_DLL}, Case{APPCORE_EXE_W, VFT_APP}}) {
        SCOPED_TRACE(std::string(c.file, c.file + wcslen(c.file)));
        const std::wstring path = platform::ExecutableDirectory() + c.file;
        DWORD ignored = 0;
        // A size of 0 means that the call failed, so the test stops before it reads an empty
        // buffer.
        const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version resource";
        std::vector<char> data(size);
        ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The pointer returned leads into data, so data must outlive each use of fixed.
        ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // MAKELONG takes the low word first: version 1.2.3 gives 0x00010002 here and 0x00030000
        // below, where the fourth number is 0.
        EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(IAPP_VERSION_MINOR, IAPP_VERSION_MAJOR)));
        EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, IAPP_VERSION_PATCH)));
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
        EXPECT_EQ(fixed->dwFileType, c.type);
        EXPECT_EQ(Text(data, L"FileVersion"), version);
        EXPECT_EQ(Text(data, L"ProductVersion"), version);
        EXPECT_EQ(Text(data, L"ProductName"), L"AppCore");
        EXPECT_EQ(Text(data, L"LegalCopyright"), L"Copyright (c) 2026 The AppCore developers, MIT License");
        EXPECT_EQ(Text(data, L"OriginalFilename"), c.file);
    }
}

}  // namespace
