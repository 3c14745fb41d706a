// Hashes one file with the program's digest step and reports how long it
// took and how much memory the process needed at its peak, as JSON:
//
//   hash_tool <file>   {"sha256":..,"bytes":..,"seconds":..,
//                       "peak_working_set":..,"peak_pagefile":..}
//
// The benchmark under bench/ runs it on files of different sizes: the
// peaks must not grow with the file.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "updater.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExA(argv[1], GetFileExInfoStandard, &attributes)) return 1;
    const unsigned long long bytes =
        (static_cast<unsigned long long>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const std::string digest = file_sha256_hex(argv[1]);
    QueryPerformanceCounter(&end);

    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 1;
    printf("{\"sha256\":\"%s\",\"bytes\":%llu,\"seconds\":%.6f,\"peak_working_set\":%llu,"
           "\"peak_pagefile\":%llu}\n",
           digest.c_str(), bytes, static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart,
           static_cast<unsigned long long>(counters.PeakWorkingSetSize),
           static_cast<unsigned long long>(counters.PeakPagefileUsage));
    return digest.empty() ? 1 : 0;
}
