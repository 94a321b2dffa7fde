// A plug-in with a listener and a worker thread. The worker posts a few tick
// events; the core fires them later on the host's message-loop thread, where
// the listener hears them. Dll_Shutdown stops the thread and withdraws the
// listener and the interface, since the core leaves both in place.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "IAppCore.h"
#include "IHostLog.h"
#include "SampleInterfaces.h"

using namespace IAPP_interface;

namespace {

const uint32_t kTicks = 3;
const int kIntervalMs = 20;

IAppCore* g_pCore = nullptr;
IEvent* g_pEvents = nullptr;
appcore::IHostLog* g_pLog = nullptr;

void Log(const std::string& text) {
    if (g_pLog) g_pLog->Write("sample_ticker", text.c_str());
}

class Ticker : public ITicker, public IEventListener {
public:
    // Dll_Shutdown has joined the worker whenever the core ran it. A Windows
    // process that exits without Instance_DestroyIAppCore kills the worker
    // and detaches this library first; a joinable thread object would then
    // end the process here.
    ~Ticker() {
        if (m_Worker.joinable()) m_Worker.detach();
    }

    uint32_t TicksHeard() override {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Heard;
    }

    // Runs under the event manager's lock, on whichever thread fires. It may
    // call back into the core, but must never wait for a thread that could
    // itself be waiting to fire or post: that thread would wait for this one.
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t) override {
        if (id == SAMPLE_EVENT_TICK) {
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                ++m_Heard;
            }
            Log("heard tick " + std::to_string(p1));
        } else if (id == IAPP_EVENT_UNSUBSCRIBED) {
            Log("listener dropped by the core");
        }
    }

    void Start() {
        m_bStop = false;
        m_Worker = std::thread(&Ticker::Work, this);
    }

    // Called from Dll_Shutdown, never from inside a listener: joining waits
    // for the worker, which may be inside PostEvent.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_bStop = true;
        }
        m_Wake.notify_all();
        if (m_Worker.joinable()) m_Worker.join();
    }

private:
    void Work() {
        for (uint32_t n = 1; n <= kTicks; ++n) {
            // No completion callback: a posted event can outlive this plug-in
            // (it is dropped at shutdown if nobody pumped it), and a callback
            // would then point into unloaded code.
            if (g_pCore->PostEvent(SAMPLE_EVENT_TICK, n, 0, nullptr) == 0) Log("posted tick " + std::to_string(n));
            std::unique_lock<std::mutex> lock(m_Lock);
            if (m_Wake.wait_for(lock, std::chrono::milliseconds(kIntervalMs), [this] { return m_bStop; })) return;
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_bStop = false;
    uint32_t m_Heard = 0;
    std::thread m_Worker;
};

Ticker g_Ticker;
void* g_hTicker = nullptr;

}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
    void* p = nullptr;
    if (core->QueryInterface(APPCORE_NAME_LOG, &p) == 0) g_pLog = static_cast<appcore::IHostLog*>(p);
    if (core->QueryInterface(IAPP_NAME_EVENTMAGR, &p) != 0) return 1;
    g_pEvents = static_cast<IEvent*>(p);
    g_hTicker = core->RegisterInterface(IAPP_TEXT("sample_ticker"), static_cast<ITicker*>(&g_Ticker));
    if (!g_hTicker) return 1;
    g_pEvents->Subscribe(2, &g_Ticker);
    g_Ticker.Start();
    Log("started: listener on level 2, worker thread running");
    return 0;
}

IAPP_EXPORT int32_t Dll_Shutdown() {
    // First the thread, so that nothing posts any more; then the listener
    // (-1 when Instance_DestroyIAppCore already dropped it); then the interface.
    g_Ticker.Stop();
    if (g_pEvents) g_pEvents->Unsubscribe(&g_Ticker);
    if (g_hTicker) g_pCore->UnregisterInterface(g_hTicker);
    g_hTicker = nullptr;
    Log("shut down: worker stopped, listener and sample_ticker withdrawn, heard " +
        std::to_string(g_Ticker.TicksHeard()) + " tick(s)");
    g_pLog = nullptr;
    return 0;
}
