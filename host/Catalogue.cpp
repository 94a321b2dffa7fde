// The host library's reader of catalogue files.
#include "host/Catalogue.h"

#include <map>

#include "IPluginList.h"
#include "host/FileSystem.h"

namespace appcore {
namespace host {

namespace {

const char kBlanks[] = " \t\r\f\v";

std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(kBlanks);
    if (begin == std::string::npos) return std::string();
    size_t end = s.find_last_not_of(kBlanks);
    return s.substr(begin, end - begin + 1);
}

// The converter replaces ill-formed input, so text that does not survive the
// round trip was not UTF-8.
bool IsUtf8(const std::string& s) { return ToUtf8(FromUtf8(s)) == s; }

}  // namespace

void ParseCatalogue(const std::string& text, const WString& folder, Catalogue* catalogue) {
    std::map<WString, int> seen;
    size_t pos = 0;
    // A byte order mark, as some editors write one.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    for (int line = 1; pos <= text.size(); ++line) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string raw = text.substr(pos, end - pos);
        pos = end + 1;
        auto problem = [&](const std::string& message) {
            catalogue->problems.push_back(CatalogueProblem{line, message});
        };
        const std::string content = Trim(raw);
        if (content.empty() || content[0] == '#') continue;
        if (content.find('\0') != std::string::npos) {
            problem("the line holds a NUL character");
            continue;
        }
        if (!IsUtf8(content)) {
            problem("the line is not valid UTF-8");
            continue;
        }
        const size_t eq = content.find('=');
        if (eq == std::string::npos) {
            problem("expected \"name = path\"");
            continue;
        }
        CatalogueEntry entry;
        entry.line = line;
        entry.name = Trim(content.substr(0, eq));
        const std::string path = Trim(content.substr(eq + 1));
        if (entry.name.empty()) {
            problem("the name before \"=\" is empty");
            continue;
        }
        if (path.empty()) {
            problem("the path after \"=\" is empty");
            continue;
        }
        entry.wname = FromUtf8(entry.name);
        const size_t nameMax = IAPP_interface::IAPP_PLUGIN_NAME_CHARS - 1;
        if (entry.wname.size() > nameMax) {
            problem("the name is " + std::to_string(entry.wname.size()) + " UTF-16 code units long, at most " +
                    std::to_string(nameMax) + " are allowed");
            continue;
        }
        WString wpath = FromUtf8(path);
        if (!IsAbsolutePath(wpath)) wpath = folder + wpath;
        entry.path = AbsolutePath(wpath);
        const size_t pathMax = IAPP_interface::IAPP_PLUGIN_PATH_CHARS - 1;
        if (entry.path.size() > pathMax) {
            problem("the path is " + std::to_string(entry.path.size()) + " UTF-16 code units long, at most " +
                    std::to_string(pathMax) + " are allowed");
            continue;
        }
        auto first = seen.find(entry.wname);
        if (first != seen.end()) {
            problem("the name \"" + entry.name + "\" is already given on line " + std::to_string(first->second));
            continue;
        }
        seen[entry.wname] = line;
        catalogue->entries.push_back(entry);
    }
}

bool ReadCatalogue(const WString& file, Catalogue* catalogue, std::string* error) {
    std::string text;
    if (!ReadFile(file, &text, error)) return false;
    ParseCatalogue(text, DirectoryOf(AbsolutePath(file)), catalogue);
    return true;
}

}  // namespace host
}  // namespace appcore
