// A DLL of the corpus plug-in's own, loaded from beside it.
#include <stdint.h>

extern "C" __declspec(dllexport) int32_t CorpusLibPart() { return 42; }
