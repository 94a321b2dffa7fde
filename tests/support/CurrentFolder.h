// Windows: the current folder changed for a scope, as for a host started
// from another folder than its own. What lies beside the host is then found
// only by a search of the host's folder, not by one of the current folder.
#ifndef TESTS_SUPPORT_CURRENTFOLDER_H
#define TESTS_SUPPORT_CURRENTFOLDER_H

#if defined(_WIN32)
#include <windows.h>

#include <string>

namespace test {

class CurrentFolder {
public:
    explicit CurrentFolder(const std::wstring& folder) {
        wchar_t buf[MAX_PATH + 1];
        const DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, buf);
        if (n > 0 && n <= MAX_PATH) m_Saved.assign(buf, n);
        m_bChanged = !m_Saved.empty() && ::SetCurrentDirectoryW(folder.c_str()) != 0;
    }
    ~CurrentFolder() {
        if (m_bChanged) ::SetCurrentDirectoryW(m_Saved.c_str());
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    bool Changed() const { return m_bChanged; }

private:
    std::wstring m_Saved;
    bool m_bChanged = false;
};

}  // namespace test

#endif  // _WIN32
#endif  // TESTS_SUPPORT_CURRENTFOLDER_H
