// The binary contract as a module built by another compiler sees it: the
// core's tables called through plain function pointers with the platform's
// member convention (on x86 __thiscall: this in ECX, the callee pops the
// arguments), and a listener whose table is laid out by hand the same way.
// A core compiled with another convention reads its arguments from the wrong
// places and leaves the stack unbalanced.
#include <gtest/gtest.h>

#include <typeinfo>

#include "host/MessageLoop.h"
#include "support/CoreModule.h"

#if defined(_WIN32) && !defined(_WIN64)
#define MEMBER_CALL __thiscall
#else
#define MEMBER_CALL
#endif

namespace test {
namespace {

using IAPP_interface::IEvent;

// Entry i of the table of the object's first interface.
template <class Fn>
Fn Slot(const void* object, int i) {
    return reinterpret_cast<Fn>((*static_cast<void* const* const*>(object))[i]);
}

// IAppCore and IEvent, slot by slot in declaration order.
typedef void*(MEMBER_CALL* RegisterFn)(void* self, const WChar* name, void* object);
typedef int32_t(MEMBER_CALL* UnregisterFn)(void* self, void* handle);
typedef int32_t(MEMBER_CALL* QueryFn)(void* self, const WChar* name, void** out);
typedef int32_t(MEMBER_CALL* FireFn)(void* self, uint32_t id, uintptr_t p1, uintptr_t p2, int32_t order);
typedef int32_t(MEMBER_CALL* PostFn)(void* self, uint32_t id, uintptr_t p1, uintptr_t p2,
                                     IAPP_interface::PostEventCallback callback);
typedef int32_t(MEMBER_CALL* SubscribeFn)(void* self, int32_t level, void* listener);
typedef int32_t(MEMBER_CALL* UnsubscribeFn)(void* self, void* listener);

// A listener as another compiler lays it out: a pointer to a table whose
// one entry is OnEvent.
struct ForeignListener {
    const void* const* table;
    struct Heard {
        const ForeignListener* self;
        uint32_t id;
        uintptr_t p1, p2;
    } heard[8];
    int count;
};

void MEMBER_CALL ForeignOnEvent(ForeignListener* self, uint32_t id, uintptr_t p1, uintptr_t p2) {
    if (self->count < 8) self->heard[self->count] = ForeignListener::Heard{self, id, p1, p2};
    ++self->count;
}

// The table. The two words before its entries are where the Itanium C++ ABI
// keeps the offset to the object's start and its type, which UBSan's check
// of a virtual call reads; the type given is the interface's own. Other
// ABIs do not look there.
struct ListenerTable {
    intptr_t offsetToTop;
    const std::type_info* type;
    const void* entries[1];
};
const ListenerTable kListenerTable = {0, &typeid(IAPP_interface::IEventListener),
                                      {reinterpret_cast<const void*>(&ForeignOnEvent)}};

// Values with the top bit set and every byte different, so that a swapped,
// cut or sign-extended argument shows.
const uintptr_t kP1 = static_cast<uintptr_t>(0x89ABCDEF);
const uintptr_t kP2 = static_cast<uintptr_t>(0xF1E2D3C4);

class AbiTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        listener.table = kListenerTable.entries;
        listener.count = 0;
    }
    ForeignListener listener{};
};

TEST_F(AbiTest, TheCoreAnswersCallsThroughItsTable) {
    void* const self = core();
    int object = 0;
    // Many calls in a row: with a mismatched convention the stack drifts on
    // every one of them.
    for (int round = 0; round < 200; ++round) {
        void* handle = Slot<RegisterFn>(self, 0)(self, IAPP_TEXT("abi_object"), &object);
        ASSERT_NE(handle, nullptr) << "round " << round;
        void* out = nullptr;
        ASSERT_EQ(Slot<QueryFn>(self, 2)(self, IAPP_TEXT("abi_object"), &out), 0);
        ASSERT_EQ(out, &object);
        ASSERT_EQ(Slot<UnregisterFn>(self, 1)(self, handle), 0);
        ASSERT_EQ(Slot<QueryFn>(self, 2)(self, IAPP_TEXT("abi_object"), &out), -1);
        ASSERT_EQ(Slot<UnregisterFn>(self, 1)(self, nullptr), -1);
    }
    void* found = nullptr;
    ASSERT_EQ(Slot<QueryFn>(self, 2)(self, IAPP_NAME_EVENTMAGR, &found), 0);
    EXPECT_EQ(found, static_cast<void*>(events()));
}

TEST_F(AbiTest, TheCoreCallsAListenerThroughItsTable) {
    void* const self = core();
    void* const ev = events();
    ASSERT_EQ(Slot<SubscribeFn>(ev, 0)(ev, 2, &listener), 0);
    EXPECT_EQ(Slot<SubscribeFn>(ev, 0)(ev, 6, &listener), -1) << "level out of range";
    EXPECT_EQ(Slot<FireFn>(self, 3)(self, 77, kP1, kP2, 0), 0);
    EXPECT_EQ(Slot<FireFn>(ev, 2)(ev, 78, kP2, kP1, 1), 0) << "IEvent::Fire";
    ASSERT_EQ(listener.count, 2);
    EXPECT_EQ(listener.heard[0].self, &listener);
    EXPECT_EQ(listener.heard[0].id, 77u);
    EXPECT_EQ(listener.heard[0].p1, kP1);
    EXPECT_EQ(listener.heard[0].p2, kP2);
    EXPECT_EQ(listener.heard[1].self, &listener);
    EXPECT_EQ(listener.heard[1].id, 78u);
    EXPECT_EQ(listener.heard[1].p1, kP2);
    EXPECT_EQ(listener.heard[1].p2, kP1);
    EXPECT_EQ(Slot<UnsubscribeFn>(ev, 1)(ev, &listener), 0);
    EXPECT_EQ(Slot<UnsubscribeFn>(ev, 1)(ev, &listener), -1);
    Slot<FireFn>(self, 3)(self, 79, 0, 0, 0);
    EXPECT_EQ(listener.count, 2) << "no longer subscribed";
}

// The completion callback is a plain C function: stage 0 rewrites what is
// posted, stage 1 comes from the window's thread after the delivery.
int g_Stages[2];
void IAPP_CDECL Completion(int32_t stage, uint32_t* id, uintptr_t* p1, uintptr_t* p2) {
    if (stage == 0) {
        *id = 91;
        *p1 = kP2;
        *p2 = kP1;
    }
    if (stage == 0 || stage == 1) ++g_Stages[stage];
}

TEST_F(AbiTest, APostedEventThroughTheTableReachesTheListener) {
    void* const self = core();
    void* const ev = events();
    ASSERT_EQ(Slot<SubscribeFn>(ev, 0)(ev, 0, &listener), 0);
    g_Stages[0] = g_Stages[1] = 0;
    ASSERT_EQ(Slot<PostFn>(self, 4)(self, 90, kP1, kP2, &Completion), 0);
    EXPECT_EQ(g_Stages[0], 1);
    for (int waited = 0; waited < 10000 && g_Stages[1] == 0; waited += 20) appcore::host::PumpFor(20);
    EXPECT_EQ(g_Stages[1], 1);
    ASSERT_EQ(listener.count, 1);
    EXPECT_EQ(listener.heard[0].self, &listener);
    EXPECT_EQ(listener.heard[0].id, 91u);
    EXPECT_EQ(listener.heard[0].p1, kP2);
    EXPECT_EQ(listener.heard[0].p2, kP1);
    EXPECT_EQ(Slot<UnsubscribeFn>(ev, 1)(ev, &listener), 0);
}

}  // namespace
}  // namespace test
