/// The event service: six levels of listeners and synchronous delivery.
/// @file
#ifndef IAPP_IEVENT_H
#define IAPP_IEVENT_H

#include "IAppTypes.h"

namespace IAPP_interface {

/// A listener, implemented by the host and the plug-ins. OnEvent must stay
/// the first virtual operation: the core calls it through the table of a
/// listener that was compiled in another module.
struct IEventListener {
    /// Hears one event, on the thread that fires it, while the event manager's
    /// lock is held: it may call back into the core on this thread, but must
    /// not wait for another thread, which may need that lock. Every listener
    /// hears every id.
    /// An exception it throws ends the delivery and reaches whoever fired.
    /// @param eventId         what happened; 0 to 2 are the core's own
    /// @param param1, param2  pointer-sized values whose meaning the id sets
    virtual void OnEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2) = 0;
};

/// The event manager, published by the core as "core_eventmagr"
/// (IAPP_NAME_EVENTMAGR). Never destroyed through this pointer, hence no
/// virtual destructor.
///
/// A listener stands on one of six levels, 0 to 5, each level in order of
/// arrival. Every operation waits while another thread delivers; the
/// delivering thread itself may call any of them from a listener.
struct IEvent {
    /// Puts a listener at the end of a level. Also moves a listener: it
    /// leaves its old level, and one already on that level keeps its place.
    /// @param level     0 to 5
    /// @param listener  not owned; called until it is taken off
    /// @return 0 when the listener stands on that level afterwards; -1 for a
    ///         level out of range or a null listener
    virtual int32_t Subscribe(int32_t level, IEventListener* listener) = 0;
    /// Takes a listener off its level.
    /// @return 0 when taken off, -1 when it stood on no level
    virtual int32_t Unsubscribe(IEventListener* listener) = 0;
    /// Calls every listener on the calling thread before it returns, level
    /// after level; one that joins the level being walked or one still to
    /// come hears the event too.
    /// @param eventId         what happened; 0 to 2 are the core's own
    /// @param param1, param2  pointer-sized values whose meaning the id sets
    /// @param order           0: levels 5 down to 0; any other value: 0 up to 5
    /// @return 0, always
    virtual int32_t Fire(uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) = 0;
};

/// Event ids fired by the core itself; every other id is the host's and the
/// plug-ins'. A name comes as a `const WChar*` in the second parameter, valid
/// only while the delivery lasts. Event 0 goes to levels 0 up to 5 with both
/// parameters 0, from Instance_DestroyIAppCore or the module's unload; the
/// listener is off its level afterwards.
enum : uint32_t {
    IAPP_EVENT_UNSUBSCRIBED = 0,  ///< every subscription is being dropped
    IAPP_EVENT_REGISTERED = 1,    ///< param2: the registered name
    IAPP_EVENT_UNREGISTERED = 2,  ///< param2: the withdrawn name; param1: 0, or
                                  ///< IAPP_WITHDRAWN_LEFT_BEHIND
};

/// Event 2's first parameter when the core itself withdrew the entry: it
/// pointed into a plug-in library that was about to be freed, and the
/// plug-in had not withdrawn it.
enum : uintptr_t { IAPP_WITHDRAWN_LEFT_BEHIND = 1 };

}  // namespace IAPP_interface

#endif  // IAPP_IEVENT_H
