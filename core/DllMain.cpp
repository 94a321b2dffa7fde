// The module's entry point for loader notifications. The core is built and
// destroyed by static initialisation and destruction around it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
