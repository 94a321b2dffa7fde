// A host built with clang and libc++ against the GCC-built core and loop: it
// loads the core beside itself, starts the plug-in built the same way
// (CrossPlugin.cpp), fires through the plug-in's interface, pumps the loop
// for the posted event and shuts down. Exits 0 when every step went as
// expected, else 1 with the journal and what was expected.
#include <dlfcn.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "AppLoop.h"
#include "IAppCore.h"
#include "fixtures/plugins/Probe.h"

using namespace IAPP_interface;
// Takes the core through one pass of load, start, fire, post and shutdown, with a single journal
// as the evidence. The plug-in writes to it through the registered Probe, and the host's Listener
// adds its own lines to the same Probe, so the order of lines shows the order of calls across both
// modules. A failed setup step returns 1 at once; a later mismatch is only noted in ok, so that
// the shutdown still runs.
typedef std::vector<std::string> Lines;

namespace {

// readlink writes no terminator, so the string is built from the returned length. "/opt/t/host"
// has its last slash at 6 and gives "/opt/t/". If readlink fails the path is empty, rfind returns
// npos, npos + 1 wraps to 0 and the folder is empty.
std::string Folder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1);
}

// Widens byte by byte, which is right only for ASCII, where one byte is one UTF-16 unit.
std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class Probe : public test::IProbe {
public:
    void Called(const char* plugin, const char* what) override { journal.push_back(std::string(plugin) + ":" + what); }
    void Result(const char* plugin, const char* what, intptr_t value) override {
        journal.push_back(std::string(plugin) + ":" + what + "=" + std::to_string(value));
    }
    void Published(const char*, void*) override {}
    const WChar* Setting(const char*, const char*) override { return nullptr; }
    Lines journal;
};

class Listener : public IEventListener {
public:
    explicit Listener(Probe& probe) : m_Probe(probe) {}
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        // Subscribed to everything, the listener also hears the core's own announcements, such as
        // event 1 for a registration; the range keeps those out of the journal.
        if (id >= 300 && id <= 302) m_Probe.journal.push_back("host:event=" + std::to_string(id));
    }

private:
    Probe& m_Probe;
};

bool Expect(const char* step, const Lines& got, const Lines& want) {
    if (got == want) return true;
    fprintf(stderr, "%s:\n  got:     ", step);
    for (const auto& line : got) fprintf(stderr, "%s  ", line.c_str());
    fprintf(stderr, "\n  expected:");
    for (const auto& line : want) fprintf(stderr, "%s  ", line.c_str());
    fprintf(stderr, "\n");
    return false;
}

}  // namespace

int main() {
    const std::string folder = Folder();
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
    // core's symbols from serving libraries loaded afterwards.
    void* module = dlopen((folder + "libAppCore.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "cannot load the core: %s\n", dlerror());
        return 1;
    }
    auto create = reinterpret_cast<CreateIAppCoreFn>(dlsym(module, "Instance_CreateIAppCore"));
    auto destroy = reinterpret_cast<DestroyIAppCoreFn>(dlsym(module, "Instance_DestroyIAppCore"));
    IAppCore* core = create ? create() : nullptr;
    if (!core || !destroy) return 1;

    Probe probe;
    Listener listener(probe);
    void* p = nullptr;
    // Must precede LoadPlugin, because the plug-in looks the probe up once, in its startup. The
    // cast matters: the pointer travels as void* and is cast back to IProbe* there.
    bool ok = core->RegisterInterface(TEST_PROBE_NAME, static_cast<test::IProbe*>(&probe)) != nullptr;
    ok = ok && core->QueryInterface(IAPP_NAME_EVENTMAGR, &p) == 0;
    IEvent* events = static_cast<IEvent*>(p);
    ok = ok && events->Subscribe(0, &listener) == 0;
    ok = ok && core->QueryInterface(IAPP_NAME_PLUGINMAGR, &p) == 0;
    if (!ok) return 1;
    IPluginMagr* magr = static_cast<IPluginMagr*>(p);

    const std::u16string path = Utf16(folder + "cross_libcxx.so");
    if (magr->LoadPlugin(path.c_str()) != 0) {
        fprintf(stderr, "the plug-in did not start\n");
        return 1;
    }
    const std::u16string name = Utf16("cross_libcxx");
    if (core->QueryInterface(name.c_str(), &p) != 0) return 1;
    ok = static_cast<test::IFiring*>(p)->FireHere(300) == 0;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Twelve lines are 2 from startup, 7 from FireHere and 3 from the posted event. The deadline
    // turns a lost post into a reported mismatch.
    while (probe.journal.size() < 12 && std::chrono::steady_clock::now() < deadline) {
        pollfd fd = {AppLoop_GetEventFd(), POLLIN, 0};
        poll(&fd, 1, 20);
        AppLoopMsg msg;
        while (AppLoop_PeekMessage(&msg, 1)) AppLoop_DispatchMessage(&msg);
    }
    // Event 300 carries 0 and is heard as 300. Inside it the plug-in fires 301 with 1, heard as
    // 302 before "fire=0" is written, and posts 302 with 2, heard and completed as 304 once the
    // loop runs.
    ok = Expect("fire, post and query", probe.journal,
                Lines{"cross_libcxx:subscribe=0", "cross_libcxx:register=1", "host:event=300", "cross_libcxx:heard=300",
                      "host:event=301", "cross_libcxx:heard=302", "cross_libcxx:fire=0", "cross_libcxx:post=0",
                      "cross_libcxx:query=1", "host:event=302", "cross_libcxx:heard=304",
                      "cross_libcxx:completed=304"}) && ok;
    probe.journal.clear();
    // The call stands left of the &&, so the plug-in is unloaded even when an earlier check
    // failed.
    ok = magr->UnloadPlugin(path.c_str()) == 0 && ok;
    ok = Expect("shutdown", probe.journal, Lines{"cross_libcxx:unsubscribe=0", "cross_libcxx:unregister=0"}) && ok;
    events->Unsubscribe(&listener);
    // Has to come before dlclose, since destroy points into the module.
    destroy();
    dlclose(module);
    if (ok) printf("a clang and libc++ host and plug-in ran against the core\n");
    return ok ? 0 : 1;
}
