// A Linux host that loads the core module twice in one process and checks
// that the first core has left the process before the second one is made.
// Built twice: with CORE_HOST_RUNS_LOOP it links libAppLoop and runs its
// loop, as a host with a window does; without, it only dlopens the core and
// calls nothing else of the tree. Each round loads a plug-in whose
// Dll_Shutdown loads another, so that the core's teardown loads and unloads
// libraries of its own.
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "IAppCore.h"
#include "fixtures/plugins/Probe.h"

#if defined(CORE_HOST_RUNS_LOOP)
#include "AppLoop.h"
#endif

using namespace IAPP_interface;

namespace {

int g_Failures = 0;

void Fail(const std::string& what) {
    fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++g_Failures;
}

void Expect(bool ok, const std::string& what) {
    if (!ok) Fail(what);
}

// The tree's paths are ASCII or UTF-8; the core takes UTF-16.
std::u16string Wide(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string OwnFolder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

// The journal of the plug-ins' calls, and the paths they are handed.
class Probe : public test::IProbe {
public:
    void Called(const char* plugin, const char* what) override { lines.push_back(std::string(plugin) + ":" + what); }
    void Result(const char* plugin, const char* what, intptr_t value) override {
        lines.push_back(std::string(plugin) + ":" + what + "=" + std::to_string(value));
    }
    void Published(const char*, void*) override {}
    const WChar* Setting(const char* plugin, const char* key) override {
        return strcmp(plugin, "tp_A_chain") == 0 && strcmp(key, "load") == 0 ? load.c_str() : nullptr;
    }
    bool Has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }

    std::u16string load;
    std::vector<std::string> lines;
};

// Whether any mapping of the process is of the file (by device and inode:
// the loader maps the file the link libAppCore.so points to).
bool Mapped(const struct stat& file) {
    FILE* maps = fopen("/proc/self/maps", "re");
    if (!maps) {
        Fail("cannot read /proc/self/maps");
        return true;
    }
    bool found = false;
    char line[4096];
    while (!found && fgets(line, sizeof line, maps)) {
        unsigned long long inode = 0;
        unsigned high = 0, low = 0;
        if (sscanf(line, "%*s %*s %*s %x:%x %llu", &high, &low, &inode) == 3 && inode == file.st_ino &&
            high == major(file.st_dev) && low == minor(file.st_dev))
            found = true;
    }
    fclose(maps);
    return found;
}

// Whether the loader still lists an object of that file.
int ListedAt(dl_phdr_info* info, size_t, void* data) {
    const struct stat& file = *static_cast<const struct stat*>(data);
    struct stat st;
    return info->dlpi_name && *info->dlpi_name && stat(info->dlpi_name, &st) == 0 && st.st_dev == file.st_dev &&
           st.st_ino == file.st_ino;
}

#if defined(CORE_HOST_RUNS_LOOP)
int g_Heard = 0;
class Listener : public IEventListener {
public:
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        if (id == 42) ++g_Heard;
    }
};

double Now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Dispatches what comes for the time given, or until the condition holds.
template <class Done>
void RunLoop(double seconds, Done done) {
    const double end = Now() + seconds;
    while (!done() && Now() < end) {
        AppLoopMsg msg;
        if (AppLoop_PeekMessage(&msg, 1))
            AppLoop_DispatchMessage(&msg);
        else
            usleep(5000);
    }
}
#endif

// One core's life: load, use, destroy, unload; then the checks that it left.
void Round(int round, const std::string& folder, const struct stat& coreFile) {
    const std::string tag = "round " + std::to_string(round) + ": ";
    void* module = dlopen((folder + "libAppCore.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return Fail(tag + "dlopen: " + dlerror());
    auto create = reinterpret_cast<CreateIAppCoreFn>(dlsym(module, "Instance_CreateIAppCore"));
    auto destroy = reinterpret_cast<DestroyIAppCoreFn>(dlsym(module, "Instance_DestroyIAppCore"));
    IAppCore* core = create ? create() : nullptr;
    if (!core || !destroy) {
        dlclose(module);
        return Fail(tag + "no core");
    }
    Probe probe;
    probe.load = Wide(folder + "tp_C.so");
    void* probeEntry = core->RegisterInterface(TEST_PROBE_NAME, static_cast<test::IProbe*>(&probe));
    Expect(probeEntry != nullptr, tag + "the probe is registered");

    void* found = nullptr;
    auto* list = core->QueryInterface(IAPP_NAME_PLUGINLST, &found) == 0 ? static_cast<IPluginList*>(found) : nullptr;
    auto* magr = core->QueryInterface(IAPP_NAME_PLUGINMAGR, &found) == 0 ? static_cast<IPluginMagr*>(found) : nullptr;
    if (!list || !magr) {
        destroy();
        dlclose(module);
        return Fail(tag + "no catalogue or plug-in manager");
    }
    // A fresh core has an empty catalogue: the first core's entry is gone
    // with it.
    PluginInfo info{};
    const std::u16string name = u"held_entry", path = Wide(folder + "tp_silent.so");
    name.copy(info.name, name.size());
    path.copy(info.path, path.size());
    Expect(list->AddPlugin(info) == 0, tag + "AddPlugin of the first core's name gives 0 (a fresh catalogue)");

    Expect(magr->LoadPlugin(Wide(folder + "tp_A_chain.so").c_str()) == 0, tag + "tp_A_chain loads");
#if defined(CORE_HOST_RUNS_LOOP)
    // A posted event goes through the core's window and this loop.
    Listener listener;
    IEvent* events = core->QueryInterface(IAPP_NAME_EVENTMAGR, &found) == 0 ? static_cast<IEvent*>(found) : nullptr;
    Expect(events && events->Subscribe(1, &listener) == 0, tag + "the listener subscribes");
    g_Heard = 0;
    Expect(core->PostEvent(42, 0, 0, nullptr) == 0, tag + "the event is posted");
    RunLoop(30.0, [] { return g_Heard > 0; });
    Expect(g_Heard == 1, tag + "the posted event is heard through the loop");
#endif

    destroy();
    Expect(probe.Has("tp_A_chain:shutdown") && probe.Has("tp_A_chain:load=0") && probe.Has("tp_C:startup") &&
               probe.Has("tp_C:shutdown"),
           tag + "the teardown shuts tp_A_chain down, which loads tp_C, which is shut down too");
    Expect(probe.Has("tp_A_chain:unloaded") && probe.Has("tp_C:unloaded"), tag + "both plug-ins have left");
    core->UnregisterInterface(probeEntry);
    dlclose(module);

    Expect(dlopen((folder + "libAppCore.so").c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr,
           tag + "the loader no longer has the core (RTLD_NOLOAD)");
    Expect(!dl_iterate_phdr(&ListedAt, const_cast<struct stat*>(&coreFile)),
           tag + "the loader lists no object of the core's file");
    Expect(!Mapped(coreFile), tag + "no mapping of the core's file is left in /proc/self/maps");
#if defined(CORE_HOST_RUNS_LOOP)
    // Nothing of the gone core's window or timer comes through the loop.
    RunLoop(0.3, [] { return false; });
#endif
}

}  // namespace

int main() {
    const std::string folder = OwnFolder();
    struct stat coreFile;
    if (folder.empty() || stat((folder + "libAppCore.so").c_str(), &coreFile) != 0) {
        fprintf(stderr, "FAILED: no libAppCore.so beside the program\n");
        return 1;
    }
    for (int round = 1; round <= 2; ++round) Round(round, folder, coreFile);
    if (g_Failures) return 1;
    printf("the core left the process after each of 2 rounds\n");
    return 0;
}
