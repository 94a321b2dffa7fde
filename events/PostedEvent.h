// PostedEvent: one event from PostEvent until its stage-1 call, and the two
// halves of its way. PostEventOn queues it on an event window from any thread;
// FirePostedEvent fires and completes it on the window's thread. The window's
// queues hold the records themselves, so a post allocates nothing of its own.
// Templates over the window, so that a core over a fake platform runs the
// same code.
#ifndef EVENTS_POSTEDEVENT_H
#define EVENTS_POSTEDEVENT_H

#include "IAppCore.h"
#include "core/ForeignCalls.h"

namespace IAPP_interface {

struct PostedEvent {
    uint32_t eventId;
    uintptr_t param1;
    uintptr_t param2;
    PostEventCallback callback;
};

// 0 when queued; -1 when the window refused it, after the stage-1 call.
// from: the return address of the call into the core.
template <class Window>
int32_t PostEventOn(Window& window, uint32_t eventId, uintptr_t param1, uintptr_t param2,
                    PostEventCallback callback, CForeignCalls* calls = nullptr, uintptr_t from = 0) {
    if (callback) {
        CForeignCalls::Frame out(calls, from, true);
        callback(0, &eventId, &param1, &param2);
    }
    // If queueing throws, the caller sees the allocation failure.
    if (window.Post(PostedEvent{eventId, param1, param2, callback})) return 0;
    if (callback) {
        CForeignCalls::Frame out(calls, from, true);
        callback(1, &eventId, &param1, &param2);
    }
    return -1;
}

// Fires through the core's virtual FireEvent, whatever that returns, then
// completes. An exception from FireEvent skips the stage-1 call.
inline int32_t FirePostedEvent(IAppCore& core, PostedEvent& record, CForeignCalls* calls = nullptr) {
    core.FireEvent(record.eventId, record.param1, record.param2, 1);
    if (record.callback) {
        CForeignCalls::Frame out(calls, 0, true);
        record.callback(1, &record.eventId, &record.param1, &record.param2);
    }
    return 0;
}

}  // namespace IAPP_interface

#endif  // EVENTS_POSTEDEVENT_H
