// The interfaces the sample plug-ins publish. An interface that crosses
// modules is a struct of pure virtual operations with plain C types only:
// each module has its own C++ library, so no std::string or container may
// pass between them.
#ifndef SAMPLE_INTERFACES_H
#define SAMPLE_INTERFACES_H

#include "IAppCore.h"

// "sample_greeter", from sample_greeter.
struct IGreeter {
    virtual const char* Greeting() = 0;  // UTF-8, valid while the plug-in is loaded
};

// "sample_chain", from sample_chain; it needs "sample_greeter".
struct IChain {
    virtual const char* Relay() = 0;
};

// "sample_ticker", from sample_ticker.
struct ITicker {
    virtual uint32_t TicksHeard() = 0;
};

// The event the ticker's worker thread posts; first parameter: its number.
enum : uint32_t { SAMPLE_EVENT_TICK = 1001 };

#endif  // SAMPLE_INTERFACES_H
