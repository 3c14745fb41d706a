// A DLL that the program must never load: it tells the bench when it runs.
#include "bench_link.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) append_event("planted_dll_ran");
    return TRUE;
}
