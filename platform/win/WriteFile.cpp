// Windows backend of writing a whole file: CreateFileW, WriteFile. Only the
// host library calls it; in an object of its own, the core module leaves it
// out and its imports stay as they were.
#include "platform/FileSystem.h"
#include "Internal.h"

namespace platform {

bool WriteFile(const WString& path, const std::string& content) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    return content.empty() ||
           (::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &n, nullptr) &&
            n == content.size());
}

}  // namespace platform
