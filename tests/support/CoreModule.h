// Loads the core module as a host does, so that every test gets a fresh core
// by loading and unloading it.
#ifndef TESTS_SUPPORT_COREMODULE_H
#define TESTS_SUPPORT_COREMODULE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IAppCore.h"
#include "host/CoreModule.h"
#include "host/Plugin.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

namespace test {

using IAPP_interface::IAppCore;
using IAPP_interface::WChar;
using platform::WString;

// The host library's loader, as the tests hold it: a failed load is a test
// failure, and going out of scope only unloads (the tests that want
// Instance_DestroyIAppCore call Destroy), so that a bare unload is what
// every test gets unless it says otherwise.
class CoreModule {
public:
    CoreModule() = default;
    ~CoreModule() { m_Module.Unload(); }
    CoreModule(const CoreModule&) = delete;
    CoreModule& operator=(const CoreModule&) = delete;

    // Loads the core from the test's own folder (a variant of it under
    // another base name); false when it cannot.
    bool Load(const std::string& baseName = "AppCore");

    void Destroy() const { m_Module.Destroy(); }
    void Unload() { m_Module.Unload(); }
    bool Loaded() const { return m_Module.Loaded(); }
    IAppCore* Core() const { return m_Module.Core(); }
    IAPP_interface::CreateIAppCoreFn CreateFn() const { return m_Module.CreateFn(); }
    void* Symbol(const char* name) const { return m_Module.Symbol(name); }
    template <class I>
    I* Service(const WChar* name) const {
        return m_Module.Service<I>(name);
    }

private:
    appcore::host::CoreModule m_Module;
};

// Full path of a module built next to the tests (plug-ins, the core).
WString ModulePath(const std::string& fileName);
// Full path of a test plug-in by its base name.
WString PluginPath(const std::string& baseName);

inline WString W(const std::string& utf8) { return platform::FromUtf8(utf8); }
inline std::string U8(const WChar* text) { return text ? platform::ToUtf8(WString(text)) : "(null)"; }

// One event as a listener heard it. For ids 1 and 2 the name is copied
// during the delivery, since the pointer is valid only then.
struct HeardEvent {
    std::string listener;
    uint32_t id;
    uintptr_t param1;
    uintptr_t param2;
    std::string name;
};

// Records into a shared journal, so that the order across listeners shows.
class RecordingListener : public IAPP_interface::IEventListener {
public:
    RecordingListener(std::string tag, std::vector<HeardEvent>* journal)
        : m_Tag(std::move(tag)), m_pJournal(journal) {}
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override {
        m_pJournal->push_back(HeardEvent{m_Tag, id, p1, p2, appcore::host::EventName(id, p2)});
    }

private:
    std::string m_Tag;
    std::vector<HeardEvent>* m_pJournal;
};

// A fixture with a freshly loaded core.
class CoreFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module.Load()); }
    void TearDown() override { module.Unload(); }

    IAppCore* core() const { return module.Core(); }
    IAPP_interface::IEvent* events() const {
        return module.Service<IAPP_interface::IEvent>(IAPP_NAME_EVENTMAGR);
    }

    CoreModule module;
};

}  // namespace test

#endif  // TESTS_SUPPORT_COREMODULE_H
