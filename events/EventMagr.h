// CEventMagr: six levels of listeners and synchronous delivery.
#ifndef EVENTS_EVENTMAGR_H
#define EVENTS_EVENTMAGR_H

#include "IAppCore.h"

namespace IAPP_interface {

class CForeignCalls;

class CEventMagr final : public IEvent {
public:
    enum { kLevels = 6 };

    explicit CEventMagr(IAppCore* owner);
    ~CEventMagr();
    CEventMagr(const CEventMagr&) = delete;
    CEventMagr& operator=(const CEventMagr&) = delete;

    int32_t Subscribe(int32_t level, IEventListener* listener) override;
    int32_t Unsubscribe(IEventListener* listener) override;
    int32_t Fire(uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) override;

    // Every listener hears event 0, level 0 first, and is dropped.
    int32_t UnsubscribeAll();

    // From now on an exception out of a listener is dropped and delivery goes
    // on: during the core's destruction nothing can take it.
    void DropListenerExceptions();

    // True on the thread that is delivering an event right now, listeners
    // included: it holds the lock that every other delivery waits for.
    bool DeliveringOnThisThread() const;

    // Told when a thread's outermost delivery has ended, for the frees that
    // had to wait for it.
    void SetForeignCalls(CForeignCalls* calls);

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
