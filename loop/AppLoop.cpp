// Linux message-loop runtime: window classes, per-thread queues and WM_TIMER
// style timers behind the C API declared in AppLoop.h.
//
// All shared state sits in one registry guarded by one mutex.  The registry is
// heap-allocated and never freed, and the library pins itself in memory, so
// calls made from static destructors, from other threads during exit, or
// after the host unloaded a plug-in never touch freed state.

#include "AppLoop.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;
constexpr uint32_t kMinPeriodMs = 10;          // USER_TIMER_MINIMUM on Windows
constexpr uint32_t kMaxPeriodMs = 0x7FFFFFFF;  // USER_TIMER_MAXIMUM
constexpr int64_t kNoDeadline = -1;

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

// read/write/close are cancellation points; a cancel landing between a
// syscall and the bookkeeping that follows it would leave the queue's wake-up
// state out of step, so those short stretches run with cancellation off.
class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~NoCancel() { pthread_setcancelstate(old_, nullptr); }
    NoCancel(const NoCancel&) = delete;
    NoCancel& operator=(const NoCancel&) = delete;

private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            NoCancel nc;
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd) {
        Fd old(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Every SetTimer call is an arming of its own.  A tick carries its arming in
// lParam from retrieval to dispatch, and only a tick of the arming still in
// force reaches the procedure: a kill or a restart between the two drops it.
// The message itself is the record, so a host may hold any number of copies
// (PeekMessage without removal, nested loops) and each is judged alone.
struct Timer {
    int64_t periodNs;
    int64_t dueNs;
    uintptr_t arming;  // never 0, never reused within the process
};

// One per thread.  Touched by other threads only under the registry lock and
// only through the windows it owns, which are all removed before it is freed.
struct Queue {
    // epoll over an eventfd (posted messages and quit) and a timerfd (the
    // earliest timer).  The eventfd makes a post visible synchronously; the
    // timerfd turns "a tick is due" into readability without a helper thread.
    Fd epoll;
    Fd event;
    Fd timer;
    bool eventSignalled = false;
    int64_t armedDeadline = kNoDeadline;

    std::deque<AppLoopMsg> posted;
    bool quit = false;
    int exitCode = 0;
    std::vector<uintptr_t> windows;

    static Queue* Create() {
        std::unique_ptr<Queue> q(new (std::nothrow) Queue);
        if (!q)
            return nullptr;
        q->epoll.reset(epoll_create1(EPOLL_CLOEXEC));
        q->event.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        q->timer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        if (!q->epoll.valid() || !q->event.valid() || !q->timer.valid())
            return nullptr;
        for (int fd : {q->event.get(), q->timer.get()}) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            if (epoll_ctl(q->epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0)
                return nullptr;
        }
        return q.release();
    }
};

struct ClassEntry {
    AppLoopWndProc proc;
    size_t windowCount;
    intptr_t data = 0;  // AppLoop_SetClassData's
};

struct Window {
    Queue* owner;
    ClassEntry* cls;  // stable: a class with windows cannot be unregistered
    AppLoopWndProc proc;  // the class's when created; AppLoop_SetWindowProc replaces it
    intptr_t userData = 0;
    bool destroying = false;
    std::map<uintptr_t, Timer> timers;
};

struct Registry {
    std::mutex mu;
    std::unordered_map<std::u16string, ClassEntry> classes;
    std::unordered_map<uintptr_t, Window> windows;
    uintptr_t nextWindowId = 1;
    uintptr_t nextArming = 1;

    uintptr_t NewArming() {
        if (nextArming == 0)  // wrapped: 0 means "no arming"
            nextArming = 1;
        return nextArming++;
    }
};

const char kPinAnchor = 0;

// Keeps the library mapped after the last dlclose: threads may still hold
// queues whose exit hooks live here, and the registry must stay reachable.
void PinLibrary() {
    Dl_info info;
    if (dladdr(&kPinAnchor, &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

Registry& Reg() {
    static Registry* const reg = [] {
        PinLibrary();
        return new Registry;  // never deleted: immune to static destruction order
    }();
    return *reg;
}

// Per-thread slot.  Trivially destructible, so it stays readable even after
// the thread's exit hook ran (e.g. from a later TLS or static destructor).
struct ThreadSlot {
    Queue* queue;
    bool ended;
};
thread_local ThreadSlot t_slot{nullptr, false};

struct ThreadReaper {
    bool armed = false;
    ~ThreadReaper();
};
thread_local ThreadReaper t_reaper;

AppLoopWindow ToHandle(uintptr_t id) { return reinterpret_cast<AppLoopWindow>(id); }
uintptr_t ToId(AppLoopWindow w) { return reinterpret_cast<uintptr_t>(w); }

Window* FindWindow(Registry& r, AppLoopWindow handle) {
    auto it = r.windows.find(ToId(handle));
    return it == r.windows.end() ? nullptr : &it->second;
}

Queue* ThisQueue(bool create) {
    if (t_slot.queue || !create || t_slot.ended)
        return t_slot.queue;
    Queue* q = Queue::Create();
    if (!q)
        return nullptr;
    t_reaper.armed = true;  // first use registers the thread-exit hook
    t_slot.queue = q;
    return q;
}

struct Earliest {
    uintptr_t window = 0;
    uintptr_t timerId = 0;
    Timer* timer = nullptr;
};

Earliest FindEarliestTimer(Registry& r, Queue& q) {
    Earliest e;
    for (uintptr_t wid : q.windows) {
        auto it = r.windows.find(wid);
        if (it == r.windows.end())
            continue;
        for (auto& [tid, t] : it->second.timers) {
            if (!e.timer || t.dueNs < e.timer->dueNs) {
                e.window = wid;
                e.timerId = tid;
                e.timer = &t;
            }
        }
    }
    return e;
}

// Brings the queue's descriptor in line with its contents.  Called under the
// lock after every change that can affect what the owner would retrieve.
void Refresh(Registry& r, Queue& q) {
    NoCancel nc;
    const bool want = !q.posted.empty() || q.quit;
    if (want != q.eventSignalled) {
        uint64_t value = 1;
        ssize_t n = want ? write(q.event.get(), &value, sizeof value)
                         : read(q.event.get(), &value, sizeof value);
        (void)n;
        q.eventSignalled = want;
    }
    const Earliest e = FindEarliestTimer(r, q);
    const int64_t deadline = e.timer ? std::max<int64_t>(e.timer->dueNs, 1) : kNoDeadline;
    if (deadline != q.armedDeadline) {
        // Re-arming also clears any expiry count, so a past deadline reads as
        // "due now" and a future one as "not yet".
        itimerspec due{};
        if (deadline != kNoDeadline) {
            due.it_value.tv_sec = time_t(deadline / kNsPerSec);
            due.it_value.tv_nsec = long(deadline % kNsPerSec);
        }
        timerfd_settime(q.timer.get(), TFD_TIMER_ABSTIME, &due, nullptr);
        q.armedDeadline = deadline;
    }
}

void EraseWindow(Registry& r, uintptr_t id) {
    auto it = r.windows.find(id);
    if (it == r.windows.end())
        return;
    Queue& q = *it->second.owner;
    it->second.cls->windowCount--;
    r.windows.erase(it);
    q.windows.erase(std::remove(q.windows.begin(), q.windows.end(), id), q.windows.end());
    const AppLoopWindow handle = ToHandle(id);
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [handle](const AppLoopMsg& m) { return m.window == handle; }),
                   q.posted.end());
    Refresh(r, q);
}

ThreadReaper::~ThreadReaper() {
    Queue* q = t_slot.queue;
    t_slot.ended = true;
    if (!q)
        return;
    Registry& r = Reg();
    {
        std::lock_guard<std::mutex> lock(r.mu);
        while (!q->windows.empty())
            EraseWindow(r, q->windows.back());
        t_slot.queue = nullptr;
    }
    delete q;
}

bool Retrieve(Registry& r, Queue& q, AppLoopMsg* msg, bool remove) {
    bool got = false;
    if (!q.posted.empty()) {
        *msg = q.posted.front();
        if (remove)
            q.posted.pop_front();
        got = true;
    } else if (q.quit) {
        *msg = AppLoopMsg{nullptr, APPLOOP_WM_QUIT, uintptr_t(intptr_t(q.exitCode)), 0};
        if (remove)
            q.quit = false;
        got = true;
    } else {
        const Earliest e = FindEarliestTimer(r, q);
        const int64_t now = NowNs();
        if (e.timer && e.timer->dueNs <= now) {
            *msg = AppLoopMsg{ToHandle(e.window), APPLOOP_WM_TIMER, e.timerId,
                              intptr_t(e.timer->arming)};
            if (remove)
                e.timer->dueNs = now + e.timer->periodNs;
            got = true;
        }
    }
    Refresh(r, q);
    return got;
}

// Runs body, turning any exception into the failure value.  Forced unwinding
// (thread cancellation) must keep going, so it is rethrown.
template <typename R, typename F>
R Guarded(R failure, F&& body) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return failure;
    }
}

}  // namespace

extern "C" {

int AppLoop_RegisterClass(const char16_t* className, AppLoopWndProc proc) {
    if (!className || !*className || !proc)
        return 0;
    return Guarded(0, [&] {
        std::u16string name(className);
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mu);
        return r.classes.emplace(std::move(name), ClassEntry{proc, 0, 0}).second ? 1 : 0;
    });
}

int AppLoop_UnregisterClass(const char16_t* className) {
    if (!className)
        return 0;
    return Guarded(0, [&] {
        std::u16string name(className);
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mu);
        auto it = r.classes.find(name);
        if (it == r.classes.end() || it->second.windowCount != 0)
            return 0;
        r.classes.erase(it);
        return 1;
    });
}

AppLoopWndProc AppLoop_GetClassProc(const char16_t* className) {
    if (!className)
        return nullptr;
    return Guarded<AppLoopWndProc>(nullptr, [&]() -> AppLoopWndProc {
        std::u16string name(className);
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mu);
        auto it = r.classes.find(name);
        return it == r.classes.end() ? nullptr : it->second.proc;
    });
}

AppLoopWndProc AppLoop_SetClassProc(AppLoopWindow window, AppLoopWndProc proc) {
    if (!proc)
        return nullptr;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mu);
    Window* w = FindWindow(r, window);
    return w ? std::exchange(w->cls->proc, proc) : nullptr;
}

intptr_t AppLoop_SetClassData(AppLoopWindow window, intptr_t value) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mu);
    Window* w = FindWindow(r, window);
    return w ? std::exchange(w->cls->data, value) : 0;
}

intptr_t AppLoop_GetClassData(const char16_t* className) {
    if (!className)
        return 0;
    return Guarded<intptr_t>(0, [&]() -> intptr_t {
        std::u16string name(className);
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mu);
        auto it = r.classes.find(name);
        return it == r.classes.end() ? 0 : it->second.data;
    });
}

AppLoopWindow AppLoop_CreateWindow(const char16_t* className) {
    if (!className)
        return nullptr;
    return Guarded<AppLoopWindow>(nullptr, [&]() -> AppLoopWindow {
        std::u16string name(className);
        Queue* q = ThisQueue(true);
        if (!q)
            return nullptr;
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mu);
        auto cls = r.classes.find(name);
        if (cls == r.classes.end())
            return nullptr;
        uintptr_t id;
        do {
            id = r.nextWindowId++;
        } while (id == 0 || r.windows.count(id));
        q->windows.reserve(q->windows.size() + 1);  // so the push below cannot throw
        r.windows.emplace(id, Window{q, &cls->second, cls->second.proc, 0, false, {}});
        q->windows.push_back(id);
        cls->second.windowCount++;
        return ToHandle(id);
    });
}

AppLoopWndProc AppLoop_SetWindowProc(AppLoopWindow window, AppLoopWndProc proc) {
    if (!proc)
        return nullptr;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mu);
    Window* w = FindWindow(r, window);
    return w ? std::exchange(w->proc, proc) : nullptr;
}

AppLoopWndProc AppLoop_GetWindowProc(AppLoopWindow window) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mu);
    Window* w = FindWindow(r, window);
    return w ? w->proc : nullptr;
}

int AppLoop_DestroyWindow(AppLoopWindow window) {
    return Guarded(0, [&] {
        Queue* self = ThisQueue(false);
        if (!self)
            return 0;
        Registry& r = Reg();
        AppLoopWndProc proc;
        {
            std::lock_guard<std::mutex> lock(r.mu);
            Window* w = FindWindow(r, window);
            if (!w || w->owner != self || w->destroying)
                return 0;
            w->destroying = true;
            proc = w->proc;
        }
        // Erases the window however the procedure returns, unwinding included.
        struct Finish {
            Registry& r;
            uintptr_t id;
            ~Finish() {
                std::lock_guard<std::mutex> lock(r.mu);
                EraseWindow(r, id);
            }
        } finish{r, ToId(window)};
        try {
            proc(window, APPLOOP_WM_DESTROY, 0, 0);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
        }
        return 1;
    });
}

int AppLoop_IsWindow(AppLoopWindow window) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mu);
    return FindWindow(r, window) ? 1 : 0;
}

AppLoopWindow AppLoop_FindWindow(const char16_t* className, AppLoopWindow after) {
    if (!className)
        return nullptr;
    return Guarded<AppLoopWindow>(nullptr, [&]() -> AppLoopWindow {
        std::u16string name(className);
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mu);
        auto cls = r.classes.find(name);
        if (cls == r.classes.end())
            return nullptr;
        // Ids grow with every window made and are never reused.
        uintptr_t found = 0;
        for (const auto& [id, w] : r.windows)
            if (w.cls == &cls->second && id > ToId(after) && (found == 0 || id < found))
                found = id;
        return ToHandle(found);
    });
}

intptr_t AppLoop_SetUserData(AppLoopWindow window, intptr_t value) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mu);
    Window* w = FindWindow(r, window);
    return w ? std::exchange(w->userData, value) : 0;
}

intptr_t AppLoop_GetUserData(AppLoopWindow window) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mu);
    Window* w = FindWindow(r, window);
    return w ? w->userData : 0;
}

uintptr_t AppLoop_SetTimer(AppLoopWindow window, uintptr_t id, uint32_t periodMs) {
    if (id == 0)
        return 0;
    return Guarded<uintptr_t>(0, [&]() -> uintptr_t {
        const uint32_t ms = std::min(std::max(periodMs, kMinPeriodMs), kMaxPeriodMs);
        const int64_t periodNs = int64_t(ms) * kNsPerMs;
        Queue* self = ThisQueue(false);
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mu);
        Window* w = FindWindow(r, window);
        if (!w || !self || w->owner != self)
            return 0;
        // A restart is a new arming too: the tick it replaces, even one
        // already retrieved, would come sooner than one full period.
        w->timers[id] = Timer{periodNs, NowNs() + periodNs, r.NewArming()};
        Refresh(r, *w->owner);
        return id;
    });
}

int AppLoop_KillTimer(AppLoopWindow window, uintptr_t id) {
    Queue* self = ThisQueue(false);
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mu);
    Window* w = FindWindow(r, window);
    if (!w || !self || w->owner != self || w->timers.erase(id) == 0)
        return 0;
    Refresh(r, *w->owner);
    return 1;
}

intptr_t AppLoop_DefWindowProc(AppLoopWindow window, uint32_t message, uintptr_t, intptr_t) {
    if (message == APPLOOP_WM_CLOSE)
        AppLoop_DestroyWindow(window);
    return 0;
}

int AppLoop_PostMessage(AppLoopWindow window, uint32_t message, uintptr_t wParam,
                        intptr_t lParam) {
    return Guarded(0, [&] {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mu);
        Window* w = FindWindow(r, window);
        if (!w)
            return 0;
        w->owner->posted.push_back(AppLoopMsg{window, message, wParam, lParam});
        Refresh(r, *w->owner);
        return 1;
    });
}

int AppLoop_GetMessage(AppLoopMsg* msg) {
    if (!msg)
        return -1;
    Queue* q = ThisQueue(true);
    if (!q)
        return -1;
    Registry& r = Reg();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(r.mu);
            if (Retrieve(r, *q, msg, true))
                return msg->message == APPLOOP_WM_QUIT ? 0 : 1;
        }
        // Retrieve left the descriptor non-readable only if nothing is pending,
        // and any later post or deadline makes it readable again: no lost wake-up.
        pollfd pfd{q->epoll.get(), POLLIN, 0};
        if (poll(&pfd, 1, -1) < 0 && errno != EINTR)
            return -1;
    }
}

int AppLoop_PeekMessage(AppLoopMsg* msg, int remove) {
    if (!msg)
        return 0;
    Queue* q = ThisQueue(false);
    if (!q)
        return 0;  // nothing can be pending on a thread that never had a queue
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mu);
    return Retrieve(r, *q, msg, remove != 0) ? 1 : 0;
}

intptr_t AppLoop_DispatchMessage(const AppLoopMsg* msg) {
    if (!msg)
        return 0;
    Queue* self = ThisQueue(false);
    if (!self)
        return 0;
    Registry& r = Reg();
    AppLoopWndProc proc;
    intptr_t lParam = msg->lParam;
    {
        std::lock_guard<std::mutex> lock(r.mu);
        Window* w = FindWindow(r, msg->window);
        if (!w || w->owner != self)
            return 0;
        // A tick of ours names its arming; one the host made or posted itself
        // with lParam 0 is just a message.
        if (msg->message == APPLOOP_WM_TIMER && lParam != 0) {
            auto live = w->timers.find(msg->wParam);
            if (live == w->timers.end() || intptr_t(live->second.arming) != lParam)
                return 0;  // killed or restarted since it was retrieved
            lParam = 0;
        }
        proc = w->proc;
    }
    return Guarded<intptr_t>(0, [&] {
        return proc(msg->window, msg->message, msg->wParam, lParam);
    });
}

void AppLoop_PostQuitMessage(int exitCode) {
    Queue* q = ThisQueue(true);
    if (!q)
        return;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mu);
    q->quit = true;
    q->exitCode = exitCode;
    Refresh(r, *q);
}

int AppLoop_GetEventFd(void) {
    Queue* q = ThisQueue(true);
    return q ? q->epoll.get() : -1;
}

}  // extern "C"
