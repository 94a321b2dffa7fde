// The one plug-in of the Windows corpus, built many ways (Corpus.cmake): its
// Dll_Startup registers "corpus_answer", a table whose one function answers
// a call. It uses no C or C++ runtime, so that it links without one too.
// Variants: CORPUS_TLS answers only once its TLS callback has run and its
// thread-local datum is there; CORPUS_DELAY answers through a function of a
// delay-loaded system DLL; CORPUS_LIB through a DLL beside it.
#include "IAppCore.h"

using namespace IAPP_interface;

struct CorpusAnswer {
    int32_t(IAPP_CDECL* answer)(int32_t question);
};

// Without the system's headers, which the MSVC ABI's build has none of.
#if defined(CORPUS_LIB)
extern "C" __declspec(dllimport) int32_t CorpusLibPart();
#endif
#if defined(CORPUS_DELAY)
extern "C" __declspec(dllimport) int __stdcall StrCmpIW(const wchar_t* a, const wchar_t* b);
#endif
#if defined(CORPUS_TLS)
typedef void(__stdcall* TlsCallback)(void* module, unsigned long reason, void* reserved);
#endif

namespace {

IAppCore* g_pCore = nullptr;
void* g_hAnswer = nullptr;

#if defined(CORPUS_TLS)
int g_nAttached = 0;
thread_local int t_nPart = 40;

void __stdcall OnTls(void*, unsigned long reason, void*) {
    if (reason == 1) g_nAttached = 2;  // DLL_PROCESS_ATTACH
}
#endif

int32_t IAPP_CDECL Answer(int32_t question) {
#if defined(CORPUS_TLS)
    return question + t_nPart + g_nAttached;
#elif defined(CORPUS_DELAY)
    // 42 when the delay-loaded function was reached and worked.
    return question + (StrCmpIW(L"Corpus", L"CORPUS") == 0 ? 42 : 0);
#elif defined(CORPUS_LIB)
    return question + CorpusLibPart();
#else
    return question + 42;
#endif
}

const CorpusAnswer g_Answer = {&Answer};

}  // namespace

#if defined(CORPUS_TLS)
// Called by the loader through the image's TLS directory.
extern "C" __attribute__((section(".CRT$XLB"), used)) const TlsCallback corpus_tls_callback = OnTls;
#endif

IAPP_EXPORT int32_t IAPP_CDECL Dll_Startup(IAppCore* core) {
    g_pCore = core;
    g_hAnswer = core->RegisterInterface(IAPP_TEXT("corpus_answer"), const_cast<CorpusAnswer*>(&g_Answer));
    return g_hAnswer ? 0 : 1;
}

IAPP_EXPORT int32_t IAPP_CDECL Dll_Shutdown() {
    if (g_hAnswer) g_pCore->UnregisterInterface(g_hAnswer);
    g_hAnswer = nullptr;
    return 0;
}
