// The one plug-in of the corpus, built in many ways (ElfCorpus.cmake): it
// registers CORPUS_SERVICE in Dll_Startup, and its answer goes through what
// the build asks for, so that a wrong relocation, TLS block or resolver
// shows as a wrong answer:
//   CORPUS_TLS      the factor comes from thread_local data
//   CORPUS_IFUNC    the addition is an IFUNC, chosen when the library loads
//   CORPUS_BSS      a 3 GB .bss, written at both ends
//   CORPUS_EXPORTS  20,000 more exported functions, one of them called
// Compiled without -fPIC (and -mcmodel=large) it has relocations in its code.
#include <string>

#include "IAppCore.h"
#include "Answer.h"

using IAPP_interface::IAppCore;

#if defined(CORPUS_IFUNC)
extern "C" {
int CorpusAddOne(int) __attribute__((ifunc("CorpusChooseAddOne")));
int CorpusAddOneHere(int x) { return x + 1; }
// Runs while the loader relocates: nothing of the library's own may be
// relocated yet, so it names the function directly.
typedef int (*AddOneFn)(int);
AddOneFn CorpusChooseAddOne() { return &CorpusAddOneHere; }
}
#else
static int CorpusAddOne(int x) { return x + 1; }
#endif

namespace {

#if defined(CORPUS_TLS)
// Exported, so that no compiler folds it away: it may be interposed.
}  // namespace
extern "C" {
__attribute__((visibility("default"))) thread_local int corpus_factor = 2;
}
namespace {
int Factor() { return corpus_factor; }
#else
int g_Factor = 2;
int Factor() { return g_Factor; }
#endif


#if defined(CORPUS_BSS)
char g_Large[3ull << 30];
#endif

class Answerer : public test::IAnswer {
public:
    int32_t Answer(int32_t question) override {
#if defined(CORPUS_BSS)
        g_Large[0] = 1;
        g_Large[sizeof g_Large - 1] = 1;
        question += g_Large[0] - g_Large[sizeof g_Large - 1];
#endif
        // The C++ runtime, linked in or shared.
        const std::string text = std::to_string(question * Factor());
        return CorpusAddOne(std::stoi(text));
    }
} g_Answer;

IAppCore* g_pCore = nullptr;
void* g_hService = nullptr;

}  // namespace

#if defined(CORPUS_EXPORTS)
// 20,000 exported functions: 20 times 1,000.
#define CORPUS_E1(n) IAPP_EXPORT int corpus_export_##n() { return 1; }
#define CORPUS_E10(n) CORPUS_E1(n##0) CORPUS_E1(n##1) CORPUS_E1(n##2) CORPUS_E1(n##3) CORPUS_E1(n##4) \
    CORPUS_E1(n##5) CORPUS_E1(n##6) CORPUS_E1(n##7) CORPUS_E1(n##8) CORPUS_E1(n##9)
#define CORPUS_E100(n) CORPUS_E10(n##0) CORPUS_E10(n##1) CORPUS_E10(n##2) CORPUS_E10(n##3) CORPUS_E10(n##4) \
    CORPUS_E10(n##5) CORPUS_E10(n##6) CORPUS_E10(n##7) CORPUS_E10(n##8) CORPUS_E10(n##9)
#define CORPUS_E1000(n) CORPUS_E100(n##0) CORPUS_E100(n##1) CORPUS_E100(n##2) CORPUS_E100(n##3) \
    CORPUS_E100(n##4) CORPUS_E100(n##5) CORPUS_E100(n##6) CORPUS_E100(n##7) CORPUS_E100(n##8) CORPUS_E100(n##9)
CORPUS_E1000(a) CORPUS_E1000(b) CORPUS_E1000(c) CORPUS_E1000(d) CORPUS_E1000(e)
CORPUS_E1000(f) CORPUS_E1000(g) CORPUS_E1000(h) CORPUS_E1000(i) CORPUS_E1000(j)
CORPUS_E1000(k) CORPUS_E1000(l) CORPUS_E1000(m) CORPUS_E1000(n) CORPUS_E1000(o)
CORPUS_E1000(p) CORPUS_E1000(q) CORPUS_E1000(r) CORPUS_E1000(s) CORPUS_E1000(t)
#define CORPUS_ONE corpus_export_t999()
#else
#define CORPUS_ONE 1
#endif

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
    g_hService = core->RegisterInterface(CORPUS_SERVICE, static_cast<test::IAnswer*>(&g_Answer));
    return g_hService && CORPUS_ONE == 1 ? 0 : 1;
}

IAPP_EXPORT int32_t Dll_Shutdown() {
    if (g_pCore && g_hService) g_pCore->UnregisterInterface(g_hService);
    g_hService = nullptr;
    return 0;
}
