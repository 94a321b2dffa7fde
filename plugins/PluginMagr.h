// CPluginMagr: loads plug-in libraries, starts them, shuts them down and unmaps them.
#ifndef PLUGINS_PLUGINMAGR_H
#define PLUGINS_PLUGINMAGR_H

#include "IAppCore.h"
#include "core/ForeignCalls.h"

namespace IAPP_interface {

// Also the keeper of the libraries whose unmapping waits: each is held by its
// image's record until CForeignCalls says the range may go. Every sweep of an
// image, at its let-go and before a late unmapping, goes through Sweep, and
// from there through the one seam, Host::ImageLeaving.
class CPluginMagr : public IPluginMagr, private CForeignCalls::Watcher {
public:
    // What the core does around a plug-in's life.
    class Host {
    public:
        // Whether the calling thread may block until another thread's start
        // or shutdown of a plug-in has ended. The core answers no inside a
        // delivery and inside a drain of posted events: the other thread's
        // plug-in may need exactly what this thread holds up.
        virtual bool MayWait() = 0;
        // An image leaves the process: whatever plug-ins left in the core
        // that points into [begin, end) is taken out. May throw a listener's
        // exception; the image goes all the same.
        virtual void ImageLeaving(uintptr_t begin, uintptr_t end) = 0;
        // A library let go on this thread waits for a point where no code of
        // it can be on the thread's stack (AtSurePoint).
        virtual void NeedSurePoint() = 0;
        // The process is exiting with a plug-in loaded, ahead of the static
        // destructors of every library loaded before that plug-in started.
        virtual void AtExit() = 0;

    protected:
        ~Host() = default;
    };

    CPluginMagr(IAppCore* owner, CForeignCalls& calls, Host& host);
    ~CPluginMagr();
    CPluginMagr(const CPluginMagr&) = delete;
    CPluginMagr& operator=(const CPluginMagr&) = delete;

    // Thread-safe. A path that another thread is starting or shutting down
    // is waited for where the wait can end, else refused with -1 at once.
    int32_t LoadPlugin(const WChar* path) override;
    int32_t UnloadPlugin(const WChar* path) override;

    // Shuts every plug-in down, smallest path first.
    void UnloadAllPlugins();

    // For the thread that is ending the process from inside a plug-in's
    // start or shutdown, which it will never finish: nobody waits for it
    // any longer, and no new wait begins.
    void AbandonThisThread();

    // Whether the image of a plug-in entry that holds it overlaps [begin,
    // end): a search by address. An image whose sweep runs holds none.
    bool HoldsImageWithin(uintptr_t begin, uintptr_t end);

    // A point where no foreign code is on this thread's stack below the
    // core, nor any of it above: the libraries that waited for one are
    // unmapped, those this thread let go included. all: from every thread,
    // where the host vouches that no other thread is in the core (its
    // Instance_DestroyIAppCore).
    void AtSurePoint(bool all);

    // The holds on the core's module of the plug-ins gone, taken out for
    // the host's Instance_DestroyIAppCore to give back on its way out.
    int TakeHoldsToDrop();

private:
    // This thread's outermost call out has returned: what waited for it is
    // unmapped.
    void CallsOutEnded() override;

    struct State;
    State* m_pState;
};

}  // namespace IAPP_interface

#endif  // PLUGINS_PLUGINMAGR_H
