// The host library's files: the platform's checks and reads, and what every platform shares.
#include "host/FileSystem.h"

#include "platform/FileSystem.h"

namespace appcore {
namespace host {

// The platform's own: the module asks them before it opens a library.
std::string WhyNotAFile(const WString& path, bool* exists) { return platform::WhyNotAFile(path, exists); }

bool ReadFile(const WString& path, std::string* content, std::string* error) {
    return platform::ReadFile(path, content, error);
}

bool WriteFile(const WString& path, const std::string& content) { return platform::WriteFile(path, content); }

bool IsFile(const WString& path) { return WhyNotAFile(path).empty(); }

}  // namespace host
}  // namespace appcore
