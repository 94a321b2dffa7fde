/// What the appcore host offers its plug-ins: a line in its timeline.
/// @file
///
/// appcore registers an IHostLog under "appcore_log" before it loads any
/// plug-in and withdraws it after they are all shut down. A plug-in that finds
/// it may write from any thread, also from inside a listener; one that does
/// not find it (another host) simply stays quiet.
#ifndef APPCORE_IHOSTLOG_H
#define APPCORE_IHOSTLOG_H

#include "IAppTypes.h"

/// The appcore host's interfaces for plug-ins.
namespace appcore {

/// appcore's timeline, published under APPCORE_NAME_LOG.
struct IHostLog {
    /// Writes one line, with the time and the thread, from a source such as
    /// the plug-in's name. source and text: NUL-terminated UTF-8, copied
    /// before the call returns.
    virtual void Write(const char* source, const char* text) = 0;
};

}  // namespace appcore

/// The registry name of appcore's IHostLog.
#define APPCORE_NAME_LOG IAPP_TEXT("appcore_log")

#endif  // APPCORE_IHOSTLOG_H
