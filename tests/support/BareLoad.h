// What the system loader alone makes of a file: dlopen in a child process,
// with no check before it, so that the file may crash, hang or damage that
// process and nothing else. POSIX only.
#ifndef TESTS_SUPPORT_BARELOAD_H
#define TESTS_SUPPORT_BARELOAD_H

#include <string>

namespace test {

enum class Bare {
    kLoads,      // loaded, and has Dll_Startup
    kNoStartup,  // loaded, without Dll_Startup
    kRefused,    // dlopen returned null: the loader's own refusal
    kDamaged,    // another object's mappings lost pages or permissions
    kCrashed,    // the process died
    kHung,       // no end within the time given
};

// How dlopen(path, RTLD_NOW | RTLD_LOCAL), dlsym of Dll_Startup and dlclose
// ended in a child process; *detail
// says more where there is more (the loader's error, the signal, the
// mapping that was changed).
// With a symbol, that one is looked up too (the loader sets up a thread's
// copy of a thread-local one).
Bare BareLoad(const std::string& path, std::string* detail = nullptr, int seconds = 30, const char* symbol = nullptr);

// The loader harmed its process.
inline bool Harmed(Bare b) { return b == Bare::kDamaged || b == Bare::kCrashed || b == Bare::kHung; }

const char* BareName(Bare b);

}  // namespace test

#endif  // TESTS_SUPPORT_BARELOAD_H
