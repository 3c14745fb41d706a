// How a test DLL inside the program's process talks to the bench, through
// files beside the running executable: it appends events, one JSON object a
// line, to engine-log.jsonl, and takes commands, one a line, from engine-cmd.
#pragma once

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "../tools/json_text.h"

// Wide: the program may live in a folder deeper than MAX_PATH.
inline std::wstring bench_file(const wchar_t* name) {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

inline bool file_exists(const wchar_t* name) {
    return GetFileAttributesW(bench_file(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline double unix_time() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return (static_cast<double>(t.QuadPart) - 116444736000000000.0) / 1e7;
}

inline std::mutex log_lock;

// fields: already-encoded ,"key":value pairs.
inline void append_event(const char* op, const std::string& fields = "") {
    char head[160];
    snprintf(head, sizeof head, "{\"t\":%.6f,\"op\":\"%s\"", unix_time(), op);
    std::string line = head + fields + "}\n";
    std::lock_guard<std::mutex> lock(log_lock);
    if (FILE* f = _wfopen(bench_file(L"engine-log.jsonl").c_str(), L"ab")) {
        fwrite(line.data(), 1, line.size(), f);
        fclose(f);
    }
}

// The commands written since the last call, in their order.
inline std::vector<std::string> take_commands() {
    std::wstring cmd = bench_file(L"engine-cmd");
    std::wstring taken = cmd + L".taken";
    std::vector<std::string> lines;
    if (!MoveFileExW(cmd.c_str(), taken.c_str(), MOVEFILE_REPLACE_EXISTING)) return lines;
    if (FILE* f = _wfopen(taken.c_str(), L"rb")) {
        std::string all;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
        fclose(f);
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            lines.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    DeleteFileW(taken.c_str());
    return lines;
}

// Invalid UTF-8 gives an empty text, as in the library.
inline std::wstring widen(const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
    if (n <= 1) return L"";
    std::wstring w(n - 1, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, &w[0], n);
    return w;
}
