// CEventMagr: six levels of listeners and synchronous delivery.
#ifndef EVENTS_EVENTMAGR_H
#define EVENTS_EVENTMAGR_H

#include <stdint.h>

#include "IAppCore.h"

namespace IAPP_interface {

class CForeignCalls;

class CEventMagr final : public IEvent {
public:
    enum { kLevels = 6 };

    // Deliveries are marked as calls out in calls, which may be null.
    CEventMagr(IAppCore* owner, CForeignCalls* calls);
    ~CEventMagr();
    CEventMagr(const CEventMagr&) = delete;
    CEventMagr& operator=(const CEventMagr&) = delete;

    int32_t Subscribe(int32_t level, IEventListener* listener) override;
    int32_t Unsubscribe(IEventListener* listener) override;
    int32_t Fire(uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) override;
    // Fire on behalf of a call into the core that came from the code at the
    // return address from.
    int32_t FireFrom(uintptr_t from, uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order);

    // Every listener hears event 0, level 0 first, and is dropped.
    int32_t UnsubscribeAll();

    // From now on an exception out of a listener is dropped and delivery goes
    // on: during the core's destruction nothing can take it.
    void DropListenerExceptions();

    // True on the thread that is delivering an event right now, listeners
    // included: it holds the lock that every other delivery waits for.
    bool DeliveringOnThisThread() const;

    // For a thread that will never come back to the delivery it is in (it
    // is ending the process from a listener): the lock that delivery holds
    // is given up, so that other threads' deliveries, which a Dll_Shutdown
    // at exit may wait for, can go on.
    void AbandonThisThreadsDelivery();

    // The thread that is ending the process begins its teardown: from now
    // on only its deliveries run (Fire on any other thread returns -1, and
    // UnsubscribeAll there does nothing), and it takes the lock if the lock
    // is free or comes free within withinMs. False when it does not:
    // another thread's delivery holds it, and goes on. The exiting thread
    // then never waits for the lock again: its calls here return at once
    // without effect.
    bool CloseForExit(uint32_t withinMs);

    // Takes off, without a word to them, the listeners that live in the
    // given address range (the object or its table of virtual functions):
    // those of a plug-in whose library is about to be freed. Their number.
    int UnsubscribeWithin(uintptr_t begin, uintptr_t end);

private:
    struct State;
    State* m_pState;
};

}  // namespace IAPP_interface

#endif  // EVENTS_EVENTMAGR_H
