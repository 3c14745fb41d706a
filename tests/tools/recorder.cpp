// Records how it was started: appends one JSON line with its command line
// and arguments (as UTF-8) and its creation time (FILETIME units, so lines
// of processes started one after another sort in their start order) to the
// file named after itself plus ".log".
// Tests register it as the https handler and serve it as the installer.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "json_text.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::string line = "{\"cmdline\":" + json_string(utf8_from_wide(GetCommandLineW())) + ",\"argv\":[";
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 0; i < argc; ++i) line += (i ? "," : "") + json_string(utf8_from_wide(argv[i]));
    LocalFree(argv);
    FILETIME created, exited, kernel, user;
    ULARGE_INTEGER t = {};
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        t.LowPart = created.dwLowDateTime;
        t.HighPart = created.dwHighDateTime;
    }
    line += "],\"created\":" + std::to_string(t.QuadPart) + "}\n";
    std::wstring log = std::wstring(self) + L".log";
    if (FILE* f = _wfopen(log.c_str(), L"ab")) {
        fwrite(line.data(), 1, line.size(), f);
        fclose(f);
    }
    return 0;
}
