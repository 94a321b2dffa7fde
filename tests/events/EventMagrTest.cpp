// The event manager through the core's "core_eventmagr": levels, orders, and
// walks that stay sound while listeners change the lists under them.
#include <limits.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::IEvent;
using IAPP_interface::IEventListener;

const uint32_t kWalked = 50;  // the event whose delivery the listeners change
const uint32_t kAfter = 51;   // shows who is subscribed afterwards

// Appends its letter to a shared record each time it is called. When armed,
// its first call of the walked event (or of event 0 when every subscription
// is dropped) runs its script: "-B" takes B off, "+B3" subscribes or moves B
// to level 3, "!" calls Instance_DestroyIAppCore. The result of each step
// goes to `results`.
class Actor : public IEventListener {
public:
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        *heard += name;
        if (!armed || id != trigger) return;
        armed = false;
        std::istringstream steps(script);
        std::string step;
        while (steps >> step) {
            if (step == "!") {
                destroy();
                *results += (results->empty() ? "" : " ") + std::string("0");
                continue;
            }
            IEventListener* target = (*pool)[step[1]];
            const int r = step[0] == '-' ? events->Unsubscribe(target)
                                         : events->Subscribe(std::stoi(step.substr(2)), target);
            *results += (results->empty() ? "" : " ") + std::to_string(r);
        }
        if (throws) throw std::runtime_error("listener failed");
    }

    char name = '?';
    std::string* heard = nullptr;
    std::string* results = nullptr;
    std::map<char, Actor*>* pool = nullptr;
    IEvent* events = nullptr;
    std::function<void()> destroy;
    bool armed = false;
    uint32_t trigger = kWalked;
    std::string script;
    bool throws = false;
};

class EventMagrTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        ev = events();
        ASSERT_NE(ev, nullptr);
        for (char c : std::string("ABCDEX")) {
            Actor& a = actors[c];
            a.name = c;
            a.heard = &heard;
            a.results = &results;
            a.pool = &pool;
            a.events = ev;
            a.destroy = [this] { module.Destroy(); };
            pool[c] = &a;
        }
    }

    // "A0 B5 C5": each listener joins its level in this order.
    void SubscribeAll(const std::string& plan) {
        std::istringstream items(plan);
        std::string item;
        while (items >> item) ASSERT_EQ(ev->Subscribe(std::stoi(item.substr(1)), pool[item[0]]), 0) << item;
    }

    std::string Fire(uint32_t id, int32_t order) {
        heard.clear();
        EXPECT_EQ(ev->Fire(id, 0, 0, order), 0);
        return heard;
    }

    IEvent* ev = nullptr;
    std::map<char, Actor> actors;
    std::map<char, Actor*> pool;
    std::string heard;
    std::string results;
};

TEST_F(EventMagrTest, SubscribeChecksTheLevelAndKeepsOneEntryPerListener) {
    for (int32_t level : {-1, 6, INT_MAX, INT_MIN}) EXPECT_EQ(ev->Subscribe(level, pool['A']), -1) << level;
    EXPECT_EQ(Fire(kAfter, 1), "") << "a refused level subscribes nothing";

    SubscribeAll("A3 B3");
    EXPECT_EQ(ev->Subscribe(3, pool['A']), 0) << "again on its own level";
    EXPECT_EQ(Fire(kAfter, 1), "AB") << "one entry, its place unchanged";

    SubscribeAll("C4 D2");
    EXPECT_EQ(ev->Subscribe(2, pool['C']), 0);
    EXPECT_EQ(Fire(kAfter, 0), "ABDC") << "moved: gone from 4, last on 2";

    EXPECT_EQ(ev->Subscribe(0, pool['E']), 0);
    EXPECT_EQ(ev->Subscribe(5, pool['X']), 0);
    EXPECT_EQ(Fire(kAfter, 1), "EDCABX") << "levels 0 and 5 are accepted";

    EXPECT_EQ(ev->Unsubscribe(pool['A']), 0);
    EXPECT_EQ(ev->Unsubscribe(pool['A']), -1) << "a second time";
    Actor stranger;
    EXPECT_EQ(ev->Unsubscribe(&stranger), -1) << "never subscribed";
}

TEST_F(EventMagrTest, NullListenerIsRefusedAndNeverCalled) {
    EXPECT_EQ(ev->Subscribe(0, nullptr), -1);
    EXPECT_EQ(ev->Subscribe(5, nullptr), -1);
    EXPECT_EQ(ev->Unsubscribe(nullptr), -1) << "it stands on no level";
    SubscribeAll("A0");
    EXPECT_EQ(Fire(kAfter, 1), "A");
    EXPECT_EQ(Fire(kAfter, 0), "A");
    heard.clear();
    module.Destroy();
    EXPECT_EQ(heard, "A") << "event 0 to every entry";
}

TEST_F(EventMagrTest, OrderFlagChoosesTheDirectionOfTheLevels) {
    SubscribeAll("A0 B5 C5 D3 E0");
    const struct {
        int32_t order;
        const char* heard;
    } cases[] = {
        {0, "BCDAE"}, {1, "AEDBC"}, {7, "AEDBC"}, {-1, "AEDBC"}, {INT_MIN, "AEDBC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fire(kAfter, c.order), c.heard) << "order " << c.order;
        heard.clear();
        EXPECT_EQ(core()->FireEvent(kAfter, 0, 0, c.order), 0);
        EXPECT_EQ(heard, c.heard) << "the core passes the order on, " << c.order;
    }
    Fire(kAfter, 0);
    heard.clear();
    module.Destroy();
    EXPECT_EQ(heard, "AEDBC") << "dropping everyone goes from level 0 up, whatever came before";
    EXPECT_EQ(Fire(kAfter, 1), "");
    heard.clear();
    module.Destroy();
    EXPECT_EQ(heard, "") << "a second time calls nobody";
}

// Many listeners joining, moving and leaving, so that levels fill with taken
// off entries and are compacted under them: after each round the order of
// delivery matches six plain lists kept beside, and every listener is found
// where the lists say it stands.
TEST_F(EventMagrTest, ManyChangesKeepTheOrderOfArrival) {
    struct Numbered : IEventListener {
        void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
            if (id == kAfter) heard->push_back(number);
        }
        int number = 0;
        std::vector<int>* heard = nullptr;
    };
    std::vector<int> order;
    std::vector<Numbered> listeners(300);
    for (size_t i = 0; i < listeners.size(); ++i) {
        listeners[i].number = static_cast<int>(i);
        listeners[i].heard = &order;
    }
    std::vector<int> model[6];  // levels 0 to 5
    auto levelOf = [&](int n) {
        for (int l = 0; l < 6; ++l)
            if (std::find(model[l].begin(), model[l].end(), n) != model[l].end()) return l;
        return -1;
    };
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 40; ++round) {
        for (int step = 0; step < 200; ++step) {
            const int n = static_cast<int>(next(static_cast<uint32_t>(listeners.size())));
            const int from = levelOf(n);
            // Mostly to two levels, so that they grow long and then thin out.
            if (next(3) == 0) {
                ASSERT_EQ(ev->Unsubscribe(&listeners[n]), from < 0 ? -1 : 0);
                if (from >= 0) model[from].erase(std::find(model[from].begin(), model[from].end(), n));
                continue;
            }
            const int to = next(4) == 0 ? static_cast<int>(next(6)) : (round % 2 ? 1 : 4);
            ASSERT_EQ(ev->Subscribe(to, &listeners[n]), 0);
            if (from == to) continue;
            if (from >= 0) model[from].erase(std::find(model[from].begin(), model[from].end(), n));
            model[to].push_back(n);
        }
        std::vector<int> expected;
        for (const auto& level : model) expected.insert(expected.end(), level.begin(), level.end());
        order.clear();
        ev->Fire(kAfter, 0, 0, 1);
        ASSERT_EQ(order, expected) << "round " << round;
    }
    for (auto& l : listeners) ASSERT_EQ(ev->Unsubscribe(&l), levelOf(l.number) < 0 ? -1 : 0);
    order.clear();
    ev->Fire(kAfter, 0, 0, 1);
    EXPECT_TRUE(order.empty());
}

enum Walk { kFireUp, kFireDown, kDropAll };

struct WalkCase {
    const char* title;       // test name
    const char* subscribed;  // who stands where beforehand, in order of arrival
    char actor;              // who runs the script while it is called
    const char* script;
    Walk walk;
    const char* heard;    // who is called during that walk, in order
    const char* results;  // what the script's steps returned
    const char* after;    // who a following Fire (levels 0 up) reaches
};

std::ostream& operator<<(std::ostream& os, const WalkCase& c) { return os << c.title; }

class EventWalkTest : public EventMagrTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(EventWalkTest, ChangesFromInsideOnEvent) {
    const WalkCase& c = GetParam();
    SubscribeAll(c.subscribed);
    Actor& actor = actors[c.actor];
    actor.script = c.script;
    actor.armed = true;
    actor.trigger = c.walk == kDropAll ? 0 : kWalked;
    if (c.walk == kDropAll) {
        heard.clear();
        module.Destroy();
    } else {
        Fire(kWalked, c.walk == kFireUp ? 1 : 0);
    }
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(Fire(kAfter, 1), c.after);
}

const WalkCase kWalkCases[] = {
    // During Fire, levels 0 up.
    {"FireTakesItselfOff", "A0 B0 C0", 'B', "-B", kFireUp, "ABC", "0", "AC"},
    {"FireTakesItselfOffTwice", "A0 B0 C0", 'B', "-B -B", kFireUp, "ABC", "0 -1", "AC"},
    {"FireTakesTheNextOff", "A0 B0 C0", 'B', "-C", kFireUp, "AB", "0", "AB"},
    {"FireTakesAnEarlierOneOff", "A0 B0 C0", 'B', "-A", kFireUp, "ABC", "0", "BC"},
    {"FireTakesEveryoneOff", "A0 B0 C1", 'B', "-A -B -C", kFireUp, "AB", "0 0 0", ""},
    {"FireMovesItselfToALaterLevel", "A0 B0 C0 D3", 'B', "+B3", kFireUp, "ABCDB", "0", "ACDB"},
    {"FireMovesItselfToAServedLevel", "A0 B2 C2", 'B', "+B0", kFireUp, "ABC", "0", "ABC"},
    {"FireResubscribesItselfInPlace", "A0 B0 C0", 'B', "+B0", kFireUp, "ABC", "0", "ABC"},
    {"FireTakesItselfOffAndBackOn", "A0 B0 C0", 'B', "-B +B0", kFireUp, "ABCB", "0 0", "ACB"},
    {"FireAddsANewcomerToTheWalkedLevel", "A0 B0", 'A', "+X0", kFireUp, "ABX", "0", "ABX"},
    {"FireAddsANewcomerToAServedLevel", "A0 B3", 'B', "+X0", kFireUp, "AB", "0", "AXB"},
    {"FireMovesAWaitingOneToAServedLevel", "A0 B2 C2", 'B', "+C0", kFireUp, "AB", "0", "ACB"},
    {"FireMovesAWaitingOneFurtherOn", "A0 B0 C0 D1", 'A', "+B1", kFireUp, "ACDB", "0", "ACDB"},
    // During Fire, levels 5 down.
    {"FireDownTakesTheNextOff", "A0 B5 C5", 'B', "-C", kFireDown, "BA", "0", "AB"},
    {"FireDownMovesItselfToALowerLevel", "A5 B5 C0", 'A', "+A2", kFireDown, "ABAC", "0", "CAB"},
    // While every subscription is dropped (event 0, levels 0 up).
    {"DropAllTakesItselfOff", "A0 B0 C1", 'B', "-B", kDropAll, "ABC", "0", ""},
    {"DropAllTakesTheNextOff", "A0 B0 C1", 'A', "-B", kDropAll, "AC", "0", ""},
    {"DropAllTakesOneOnALaterLevelOff", "A0 B3", 'A', "-B", kDropAll, "A", "0", ""},
    {"DropAllMovesItselfBackToAServedLevel", "A0 B2 C3", 'B', "+B0", kDropAll, "ABC", "0", "B"},
    // Each listener hears event 0 once, also when it moves on ahead.
    {"DropAllMovesItselfToALaterLevel", "A0 B1 C3", 'B', "+B4", kDropAll, "ABC", "0", ""},
    // A listener that destroys the core: the inner drop serves those not yet
    // served, and nobody hears event 0 twice.
    {"DropAllDestroysTheCoreFromInside", "A0 B0 C1", 'B', "!", kDropAll, "ABC", "0", ""},
    {"FireDestroysTheCoreFromInside", "A0 B0 C1", 'B', "!", kFireUp, "ABABC", "0", ""},
    {"DropAllAddsANewcomerToAServedLevel", "A0 B2", 'B', "+X1", kDropAll, "AB", "0", "X"},
    {"DropAllAddsANewcomerToTheWalkedLevel", "A0 B0", 'A', "+X0", kDropAll, "ABX", "0", ""},
    {"DropAllResubscribesItselfInPlace", "A0 B0", 'A', "+A0", kDropAll, "AB", "0", ""},
    // One that was dropped already is brought back: on a level still to come
    // it does not hear event 0 again, on a passed one it stays.
    {"DropAllBringsADroppedOneBackOnALaterLevel", "A0 B1 C3", 'B', "+A4", kDropAll, "ABC", "0", ""},
    {"DropAllBringsADroppedOneBackOnAServedLevel", "A0 B2", 'B', "+A1", kDropAll, "AB", "0", "A"},
};

INSTANTIATE_TEST_SUITE_P(Walks, EventWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                             return std::string(info.param.title);
                         });

// After a drop in which a listener brought others onto levels it had
// passed, those are the only ones subscribed: the dropped ones are
// strangers to Unsubscribe and may join again.
TEST_F(EventMagrTest, AfterTheDropOnlyThoseBroughtOntoPassedLevelsAreSubscribed) {
    SubscribeAll("A0 B1 C2 D5");
    Actor& c = actors['C'];
    c.script = "+X0 +A1";
    c.armed = true;
    c.trigger = 0;
    heard.clear();
    module.Destroy();
    EXPECT_EQ(heard, "ABCD");
    EXPECT_EQ(results, "0 0");
    EXPECT_EQ(Fire(kAfter, 1), "XA");
    for (char dropped : std::string("BCD")) EXPECT_EQ(ev->Unsubscribe(pool[dropped]), -1) << dropped;
    EXPECT_EQ(ev->Subscribe(3, pool['B']), 0);
    EXPECT_EQ(Fire(kAfter, 1), "XAB");
    EXPECT_EQ(ev->Unsubscribe(pool['A']), 0);
    EXPECT_EQ(ev->Unsubscribe(pool['A']), -1);
    EXPECT_EQ(Fire(kAfter, 1), "XB");
}

// Enough listeners that the index of them outgrows the heap's tables (2 MB
// and more come from the platform's table memory): each hears once, those
// taken off hear nothing, moves keep to their level, and the destroy tells
// each of the rest once; a second round fills the room that stayed.
TEST_F(EventMagrTest, ALargeIndexKeepsEveryListenerOnce) {
    struct Counter : IEventListener {
        void OnEvent(uint32_t id, uintptr_t, uintptr_t) override { ++heard[id == 0 ? 0 : 1]; }
        int heard[2] = {0, 0};
    };
    const size_t kMany = 80000;
    std::vector<Counter> many(kMany);
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < kMany; ++i) ASSERT_EQ(ev->Subscribe(static_cast<int32_t>(i % 6), &many[i]), 0) << i;
        for (size_t i = 0; i < kMany; i += 2) ASSERT_EQ(ev->Unsubscribe(&many[i]), 0) << i;
        for (size_t i = 1; i < kMany; i += 4) ASSERT_EQ(ev->Subscribe(0, &many[i]), 0) << i;
        ASSERT_EQ(ev->Fire(kAfter, 0, 0, 1), 0);
        module.Destroy();
        for (size_t i = 0; i < kMany; ++i) {
            const bool kept = i % 2 == 1;
            ASSERT_EQ(many[i].heard[1], kept ? round + 1 : 0) << "round " << round << ", listener " << i;
            ASSERT_EQ(many[i].heard[0], kept ? round + 1 : 0) << "round " << round << ", listener " << i;
            ASSERT_EQ(ev->Unsubscribe(&many[i]), -1) << "round " << round << ", listener " << i;
        }
    }
}

// A listener's exception reaches the caller of Fire; the lock is released
// and the entry taken off before the throw is gone for good.
TEST_F(EventMagrTest, ListenerExceptionLeavesTheListsSound) {
    SubscribeAll("A0 B0 C0");
    Actor& b = actors['B'];
    b.script = "-B";
    b.armed = true;
    b.throws = true;
    heard.clear();
    EXPECT_THROW(core()->FireEvent(kWalked, 0, 0, 1), std::runtime_error);
    EXPECT_EQ(heard, "AB");
    std::string fromThread;
    std::thread([&] {
        heard.clear();
        ev->Fire(kAfter, 0, 0, 1);
        fromThread = heard;
    }).join();
    EXPECT_EQ(fromThread, "AC") << "another thread gets the lock";
}

class Thrower : public IEventListener {
public:
    void OnEvent(uint32_t, uintptr_t, uintptr_t) override { throw std::runtime_error("listener failed"); }
};

// The unload runs in the core's destructor, which no exception may leave:
// there a throwing listener is passed over and the others still hear all.
TEST(EventMagrUnloadTest, ListenerExceptionsDuringTheUnloadAreDropped) {
    CoreModule module;
    ASSERT_TRUE(module.Load());
    IEvent* ev = module.Service<IEvent>(IAPP_NAME_EVENTMAGR);
    ASSERT_NE(ev, nullptr);
    Thrower first, last;
    std::vector<HeardEvent> heard;
    RecordingListener listener("L", &heard);
    ASSERT_EQ(ev->Subscribe(0, &first), 0);
    ASSERT_EQ(ev->Subscribe(1, &listener), 0);
    ASSERT_EQ(ev->Subscribe(1, &last), 0);
    module.Unload();
    std::vector<std::string> seen;
    for (const HeardEvent& e : heard) seen.push_back(std::to_string(e.id) + " " + e.name);
    EXPECT_EQ(seen, (std::vector<std::string>{"2 core_pluginmagr", "2 core_pluginlst", "2 core_eventmagr", "0 "}));
}

}  // namespace
}  // namespace test
