// The event service: six levels of listeners and synchronous delivery.
#ifndef IAPP_IEVENT_H
#define IAPP_IEVENT_H

#include "IAppTypes.h"

namespace IAPP_interface {

// Implemented by the host and the plug-ins. OnEvent must stay the first
// virtual operation: the core calls it through the table of a listener that
// was compiled in another module.
struct IEventListener {
    virtual void OnEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2) = 0;
};

// Published by the core as "core_eventmagr". Never destroyed through this
// pointer, hence no virtual destructor.
struct IEvent {
    // level 0..5; 0 when the listener stands on that level afterwards, -1 for
    // a level out of range or a null listener. Also moves a listener.
    virtual int32_t Subscribe(int32_t level, IEventListener* listener) = 0;
    // 0 when taken off, -1 when it stood on no level.
    virtual int32_t Unsubscribe(IEventListener* listener) = 0;
    // order 0: levels 5 down to 0; any other value: 0 up to 5. Always 0.
    virtual int32_t Fire(uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) = 0;
};

// Event ids fired by the core itself.
enum : uint32_t {
    IAPP_EVENT_UNSUBSCRIBED = 0,  // every subscription is being dropped
    IAPP_EVENT_REGISTERED = 1,    // param2: the registered name
    IAPP_EVENT_UNREGISTERED = 2,  // param2: the withdrawn name; param1: 0, or
                                  // IAPP_WITHDRAWN_LEFT_BEHIND
};

// Event 2's first parameter when the core itself withdrew the entry: it
// pointed into a plug-in library that was about to be freed, and the
// plug-in had not withdrawn it.
enum : uintptr_t { IAPP_WITHDRAWN_LEFT_BEHIND = 1 };

}  // namespace IAPP_interface

#endif  // IAPP_IEVENT_H
