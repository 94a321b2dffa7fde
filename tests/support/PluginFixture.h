// The probe that test plug-ins report to, a listener that writes into its
// journal, and a fixture with both and the core's plug-in services at hand.
#ifndef TESTS_SUPPORT_PLUGINFIXTURE_H
#define TESTS_SUPPORT_PLUGINFIXTURE_H

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/plugins/Probe.h"
#include "support/CoreModule.h"

namespace test {

using IAPP_interface::IEventListener;
using IAPP_interface::IPluginList;
using IAPP_interface::IPluginMagr;
using IAPP_interface::PluginInfo;
typedef std::vector<std::string> Lines;

// Keeps one journal, in the order things happened, of what the plug-ins
// report and what the test's listeners hear.
class Probe : public IProbe {
public:
    void Called(const char* plugin, const char* what) override {
        Add(std::string(plugin) + ":" + what);
        if (std::string(what) == "startup" && startupDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(startupDelayMs.load()));
        if (onCalled) onCalled(plugin, what);
    }
    void Result(const char* plugin, const char* what, intptr_t value) override {
        Add(std::string(plugin) + ":" + what + "=" + std::to_string(value));
    }
    void Published(const char* plugin, void* pInterface) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Published[plugin] = pInterface;
    }
    const WChar* Setting(const char* plugin, const char* key) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Settings.find(std::string(plugin) + "." + key);
        return it == m_Settings.end() ? nullptr : it->second.c_str();
    }

    void Add(const std::string& line) {
        if (echo) fprintf(stderr, "%s ", line.c_str());
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Journal.push_back(line);
    }
    // What was reported since the last call.
    Lines Take() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Lines out;
        out.swap(m_Journal);
        return out;
    }
    void* PublishedBy(const std::string& plugin) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Published.count(plugin) ? m_Published[plugin] : nullptr;
    }
    void Set(const std::string& plugin, const std::string& key, const WString& value) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Settings[plugin + "." + key] = value;
    }

    std::atomic<int> startupDelayMs{0};
    // Also writes each line to standard error, for a child process's report.
    std::atomic<bool> echo{false};
    // Runs on the plug-in's thread after each report; set before the plug-in
    // is loaded.
    std::function<void(const std::string& plugin, const std::string& what)> onCalled;

private:
    std::mutex m_Mutex;
    Lines m_Journal;
    std::map<std::string, void*> m_Published;
    std::map<std::string, WString> m_Settings;
};

class JournalListener : public IEventListener {
public:
    JournalListener(std::string tag, Probe* probe) : m_Tag(std::move(tag)), m_pProbe(probe) {}
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override {
        std::string line = m_Tag + ":event=" + std::to_string(id);
        const std::string name = appcore::host::EventName(id, p2);
        if (!name.empty()) line += " " + name;
        if (id == 2 && p1 == IAPP_interface::IAPP_WITHDRAWN_LEFT_BEHIND) line += " left-behind";
        m_pProbe->Add(line);
    }

private:
    std::string m_Tag;
    Probe* m_pProbe;
};

class PluginMagrTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        ASSERT_NE(core()->RegisterInterface(TEST_PROBE_NAME, static_cast<IProbe*>(&probe)), nullptr);
        magr = module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
        list = module.Service<IPluginList>(IAPP_NAME_PLUGINLST);
        ASSERT_NE(magr, nullptr);
        ASSERT_NE(list, nullptr);
    }

    // A catalogue record: the plug-in provides the name it is called by.
    void Catalogue(const std::string& plugin) {
        PluginInfo info;
        ASSERT_TRUE(appcore::host::MakePluginInfo(W(plugin), PluginPath(plugin), &info));
        ASSERT_EQ(list->AddPlugin(info), 0);
    }
    void* Query(const std::string& name) {
        void* out = nullptr;
        return core()->QueryInterface(W(name).c_str(), &out) == 0 ? out : nullptr;
    }
    int32_t Load(const std::string& plugin) { return magr->LoadPlugin(PluginPath(plugin).c_str()); }
    int32_t Unload(const std::string& plugin) { return magr->UnloadPlugin(PluginPath(plugin).c_str()); }
    Lines Journal() { return probe.Take(); }

    Probe probe;
    IPluginMagr* magr = nullptr;
    IPluginList* list = nullptr;
};

}  // namespace test

#endif  // TESTS_SUPPORT_PLUGINFIXTURE_H
