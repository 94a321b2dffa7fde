// The interface of the test plug-in that imports a library of its own
// (DepsHelper.h): its one operation is carried out by that library.
#ifndef TESTS_PLUGINS_DEPSPLUGIN_H
#define TESTS_PLUGINS_DEPSPLUGIN_H

#include <stdint.h>

#include "IAppTypes.h"

#define DEPS_PLUGIN_NAME IAPP_TEXT("deps_plugin")

namespace test {

struct IDepsCalc {
    // DepsHelper_Scale(value), plus HostHelper_Offset() where the plug-in
    // imports that too, called through the plug-in.
    virtual int32_t Scale(int32_t value) = 0;
};

}  // namespace test

#endif  // TESTS_PLUGINS_DEPSPLUGIN_H
