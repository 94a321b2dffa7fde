// PostedEvent: one event from PostEvent until its stage-1 call, and the two
// halves of its way. PostEventOn queues it on an event window from any thread;
// FirePostedEvent fires and completes it on the window's thread. Templates
// over the window, so that a core over a fake platform runs the same code.
#ifndef EVENTS_POSTEDEVENT_H
#define EVENTS_POSTEDEVENT_H

#include <memory>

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
template <class Window>
int32_t PostEventOn(Window& window, uint32_t eventId, uintptr_t param1, uintptr_t param2,
                    PostEventCallback callback, CForeignCalls* calls = nullptr) {
    if (callback) {
        CForeignCalls::Scope out(calls);
        callback(0, &eventId, &param1, &param2);
    }
    // Freed here if queueing throws: the caller sees the allocation failure.
    std::unique_ptr<PostedEvent> record(new PostedEvent{eventId, param1, param2, callback});
    if (window.Post(record.get())) {
        record.release();  // the queues own it now
        return 0;
    }
    if (callback) {
        CForeignCalls::Scope out(calls);
        callback(1, &eventId, &param1, &param2);
    }
    return -1;
}

// Fires through the core's virtual FireEvent, whatever that returns, then
// completes. An exception from FireEvent skips the stage-1 call; the record
// is freed either way.
inline int32_t FirePostedEvent(IAppCore& core, void* data, CForeignCalls* calls = nullptr) {
    std::unique_ptr<PostedEvent> record(static_cast<PostedEvent*>(data));
    core.FireEvent(record->eventId, record->param1, record->param2, 1);
    if (record->callback) {
        CForeignCalls::Scope out(calls);
        record->callback(1, &record->eventId, &record->param1, &record->param2);
    }
    return 0;
}

// For records still queued when the window goes away: neither fired nor
// reported.
inline void DiscardPostedEvent(void* data) { delete static_cast<PostedEvent*>(data); }

}  // namespace IAPP_interface

#endif  // EVENTS_POSTEDEVENT_H
