// Loads the core module as a host does, so that every test gets a fresh core
// by loading and unloading it.
#ifndef TESTS_SUPPORT_COREMODULE_H
#define TESTS_SUPPORT_COREMODULE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IAppCore.h"
#include "platform/CoreModule.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

namespace test {

using IAPP_interface::IAppCore;
using IAPP_interface::WChar;
using platform::WString;

// The shared loader, with the tests' own ways: a failed load is a test
// failure, and going out of scope only unloads (the tests that want
// Instance_DestroyIAppCore call Destroy), so that a bare unload is what
// every test gets unless it says otherwise.
class CoreModule : public platform::CoreModule {
public:
    ~CoreModule() { Unload(); }

    // Loads the core from the test's own folder (a variant of it under
    // another base name); false when it cannot.
    bool Load(const std::string& baseName = "AppCore");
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
        HeardEvent e{m_Tag, id, p1, p2, std::string()};
        if ((id == 1 || id == 2) && p2) e.name = U8(reinterpret_cast<const WChar*>(p2));
        m_pJournal->push_back(e);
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
