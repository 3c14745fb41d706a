// A command-line helper for the Wine tests: looks at and acts on windows
// the way another program on the desktop would, and runs single pieces of
// the program's code. Prints its answers as JSON on standard output.
//
//   probe window <title>            the top-level window's state, or {"found":false}
//   probe minimize <title>          minimise it
//   probe close <title>             post WM_CLOSE to it
//   probe system-close <title>      choose Close in its system menu, as its close
//                                   button does; returns once that is handled
//   probe children <title>          its child windows: class, text, style
//   probe click <title> <text>      BM_CLICK on its child button of that text
//   probe add-root-cert <file.der>  trust a certificate in this prefix's Root store
//   probe sha256 <file>             the program's file digest
//   probe reg-value <key> <name|->  an HKCU value's type, byte count and bytes (hex)
//   probe reg-text <key> <name|->   the same value read through the UTF-16
//                                   entry point: its type and bytes (hex)
//   probe mutex <name>              whether a named mutex exists
//   probe windows                   the visible top-level windows: title, class, pid
//   probe verify-start <file> <sha256>
//                                   the installer step's check and start; just
//                                   before the start it tries to write, rename
//                                   and delete the checked file, as another
//                                   program of the user could
//   probe icon-group <exe> <id>     the images an icon group resource lists
//   probe manifest <exe>            the text of its application manifest
//   probe temp                      the temporary folder, read as UTF-16
//   probe hold <title> <mutex 0|1>  stands in for a running instance: a plain
//                                   top-level window of that title (and the
//                                   single-instance mutex when 1) until closed
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json_text.h"
#include "updater.h"

namespace {

std::string utf8_text(HWND w) {
    wchar_t buf[4096];
    GetWindowTextW(w, buf, 4096);
    return utf8_from_wide(buf);
}

std::string icon_json(HWND w, WPARAM kind) {
    DWORD_PTR icon = 0;
    if (!SendMessageTimeoutA(w, WM_GETICON, kind, 0, SMTO_ABORTIFHUNG, 2000, &icon) || !icon) return "null";
    ICONINFO info;
    if (!GetIconInfo(reinterpret_cast<HICON>(icon), &info)) return "{\"size\":null}";
    BITMAP bm = {};
    GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return "{\"size\":[" + std::to_string(bm.bmWidth) + "," + std::to_string(bm.bmHeight) + "]}";
}

std::string rect_json(const RECT& r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom) + "]";
}

int window_state(const char* title) {
    HWND w = FindWindowA(nullptr, title);
    if (!w) {
        printf("{\"found\":false}\n");
        return 0;
    }
    char cls[256] = "";
    GetClassNameA(w, cls, sizeof cls);
    RECT r, c;
    GetWindowRect(w, &r);
    GetClientRect(w, &c);
    LONG_PTR style = GetWindowLongPtrA(w, GWL_STYLE);
    LONG_PTR ex = GetWindowLongPtrA(w, GWL_EXSTYLE);
    printf("{\"found\":true,\"hwnd\":%llu,\"class\":%s,\"text\":%s,\"visible\":%s,\"iconic\":%s,"
           "\"foreground\":%s,\"rect\":%s,\"client\":[%ld,%ld],\"style\":%lld,\"exstyle\":%lld,"
           "\"big_icon\":%s,\"small_icon\":%s}\n",
           static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(w)), json_string(cls).c_str(),
           json_string(utf8_text(w)).c_str(), IsWindowVisible(w) ? "true" : "false",
           IsIconic(w) ? "true" : "false", GetForegroundWindow() == w ? "true" : "false",
           rect_json(r).c_str(), c.right - c.left, c.bottom - c.top, static_cast<long long>(style),
           static_cast<long long>(ex), icon_json(w, ICON_BIG).c_str(), icon_json(w, ICON_SMALL).c_str());
    return 0;
}

BOOL CALLBACK print_child(HWND w, LPARAM first) {
    char cls[256] = "";
    GetClassNameA(w, cls, sizeof cls);
    printf("%s{\"class\":%s,\"text\":%s,\"style\":%lld}", *reinterpret_cast<bool*>(first) ? "" : ",",
           json_string(cls).c_str(), json_string(utf8_text(w)).c_str(),
           static_cast<long long>(GetWindowLongPtrA(w, GWL_STYLE)));
    *reinterpret_cast<bool*>(first) = false;
    return TRUE;
}

struct button_search {
    std::string text;
    HWND found;
};

BOOL CALLBACK find_button(HWND w, LPARAM arg) {
    auto* search = reinterpret_cast<button_search*>(arg);
    char cls[64] = "";
    GetClassNameA(w, cls, sizeof cls);
    if (lstrcmpiA(cls, "Button") == 0 && utf8_text(w) == search->text) {
        search->found = w;
        return FALSE;
    }
    return TRUE;
}

int add_root_cert(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BOOL ok = CertAddEncodedCertificateToSystemStoreA("Root", der.data(), static_cast<DWORD>(der.size()));
    printf("{\"added\":%s}\n", ok ? "true" : "false");
    return ok ? 0 : 1;
}

std::string hex_of(const BYTE* data, DWORD size) {
    std::string hex;
    for (DWORD i = 0; i < size; ++i) {
        char b[3];
        snprintf(b, sizeof b, "%02x", data[i]);
        hex += b;
    }
    return hex;
}

// The ANSI read gives the bytes as this probe's code page has them; the
// UTF-16 read gives what the registry really holds.
int reg_value(const char* key_path, const char* name, bool wide) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key_path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        printf("{\"found\":false}\n");
        return 0;
    }
    const char* value = strcmp(name, "-") == 0 ? nullptr : name;
    // Value names are ASCII here, so each byte widens as it is.
    const std::wstring wide_value = value ? std::wstring(value, value + strlen(value)) : L"";
    auto query = [&](BYTE* data, DWORD* size, DWORD* type) {
        return wide ? RegQueryValueExW(key, value ? wide_value.c_str() : nullptr, nullptr, type, data, size)
                    : RegQueryValueExA(key, value, nullptr, type, data, size);
    };
    DWORD type = 0, size = 0;
    LONG r = query(nullptr, &size, &type);
    std::vector<BYTE> data(size + 2);
    if (r == ERROR_SUCCESS) r = query(data.data(), &size, &type);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) {
        printf("{\"found\":false}\n");
        return 0;
    }
    printf("{\"found\":true,\"type\":%lu,\"size\":%lu,\"hex\":\"%s\"}\n", type, size,
           hex_of(data.data(), size).c_str());
    return 0;
}

BOOL CALLBACK print_top_level(HWND w, LPARAM first) {
    if (!IsWindowVisible(w)) return TRUE;
    char cls[256] = "";
    GetClassNameA(w, cls, sizeof cls);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    printf("%s{\"title\":%s,\"class\":%s,\"pid\":%lu}", *reinterpret_cast<bool*>(first) ? "" : ",",
           json_string(utf8_text(w)).c_str(), json_string(cls).c_str(), pid);
    *reinterpret_cast<bool*>(first) = false;
    return TRUE;
}

LRESULT CALLBACK hold_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
}

int hold(const char* title, bool with_mutex) {
    if (with_mutex) CreateMutexA(nullptr, TRUE, "Local\\Zumira.Desktop.SingleInstance");
    WNDCLASSA wc = {};
    wc.lpfnWndProc = hold_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "ZumiraProbeHold";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400,
                             300, nullptr, nullptr, wc.hInstance, nullptr);
    printf("{\"hwnd\":%llu}\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(w)));
    fflush(stdout);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

#pragma pack(push, 2)
struct icon_group_entry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
struct icon_group_header {
    WORD reserved, type, count;
};
#pragma pack(pop)

int icon_group(const char* exe, int id) {
    HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return 1;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    const auto* header = found ? static_cast<const icon_group_header*>(LockResource(LoadResource(module, found)))
                               : nullptr;
    printf("[");
    if (header) {
        const auto* entries = reinterpret_cast<const icon_group_entry*>(header + 1);
        for (WORD i = 0; i < header->count; ++i)
            printf("%s[%d,%d,%d]", i ? "," : "", entries[i].width ? entries[i].width : 256,
                   entries[i].height ? entries[i].height : 256, entries[i].bit_count);
    }
    printf("]\n");
    FreeLibrary(module);
    return header ? 0 : 1;
}

int manifest(const char* exe) {
    HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return 1;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    const char* text = found ? static_cast<const char*>(LockResource(LoadResource(module, found))) : nullptr;
    if (text) printf("%s\n", json_string(std::string(text, SizeofResource(module, found))).c_str());
    FreeLibrary(module);
    return text ? 0 : 1;
}

int verify_start(const std::string& path, const std::string& sha256) {
    bool wrote = false, renamed = false, deleted = false;
    installer_start outcome = start_verified_installer(path, sha256, [&] {
        HANDLE w = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        wrote = w != INVALID_HANDLE_VALUE;
        if (wrote) CloseHandle(w);
        const std::string moved = path + ".moved";
        renamed = MoveFileExA(path.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        if (renamed) MoveFileExA(moved.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
        deleted = DeleteFileA(path.c_str()) != 0;
    });
    const char* names[] = {"started", "start_failed", "not_verified"};
    printf("{\"outcome\":\"%s\",\"wrote\":%s,\"renamed\":%s,\"deleted\":%s}\n",
           names[static_cast<int>(outcome)], wrote ? "true" : "false", renamed ? "true" : "false",
           deleted ? "true" : "false");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string cmd = argv[1];
    if (cmd == "window" && argc == 3) return window_state(argv[2]);
    if (cmd == "minimize" && argc == 3) {
        HWND w = FindWindowA(nullptr, argv[2]);
        if (w) ShowWindow(w, SW_MINIMIZE);
        return w ? 0 : 1;
    }
    if (cmd == "close" && argc == 3) {
        HWND w = FindWindowA(nullptr, argv[2]);
        if (w) PostMessageA(w, WM_CLOSE, 0, 0);
        return w ? 0 : 1;
    }
    if (cmd == "system-close" && argc == 3) {
        HWND w = FindWindowA(nullptr, argv[2]);
        if (w) SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
        return w ? 0 : 1;
    }
    if (cmd == "children" && argc == 3) {
        HWND w = FindWindowA(nullptr, argv[2]);
        if (!w) return 1;
        bool first = true;
        printf("[");
        EnumChildWindows(w, print_child, reinterpret_cast<LPARAM>(&first));
        printf("]\n");
        return 0;
    }
    if (cmd == "click" && argc == 4) {
        HWND w = FindWindowA(nullptr, argv[2]);
        if (!w) return 1;
        button_search search{argv[3], nullptr};
        EnumChildWindows(w, find_button, reinterpret_cast<LPARAM>(&search));
        if (!search.found) return 1;
        PostMessageA(search.found, BM_CLICK, 0, 0);
        return 0;
    }
    if (cmd == "add-root-cert" && argc == 3) return add_root_cert(argv[2]);
    if (cmd == "sha256" && argc == 3) {
        printf("%s\n", json_string(file_sha256_hex(argv[2])).c_str());
        return 0;
    }
    if (cmd == "reg-value" && argc == 4) return reg_value(argv[2], argv[3], false);
    if (cmd == "reg-text" && argc == 4) return reg_value(argv[2], argv[3], true);
    if (cmd == "mutex" && argc == 3) {
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, argv[2]);
        printf("{\"exists\":%s}\n", m ? "true" : "false");
        if (m) CloseHandle(m);
        return 0;
    }
    if (cmd == "windows" && argc == 2) {
        bool first = true;
        printf("[");
        EnumWindows(print_top_level, reinterpret_cast<LPARAM>(&first));
        printf("]\n");
        return 0;
    }
    if (cmd == "verify-start" && argc == 4) return verify_start(argv[2], argv[3]);
    if (cmd == "icon-group" && argc == 4) return icon_group(argv[2], atoi(argv[3]));
    if (cmd == "manifest" && argc == 3) return manifest(argv[2]);
    if (cmd == "temp" && argc == 2) {
        wchar_t temp[MAX_PATH + 1] = L"";
        GetTempPathW(MAX_PATH + 1, temp);
        printf("%s\n", json_string(utf8_from_wide(temp)).c_str());
        return 0;
    }
    if (cmd == "hold" && argc == 4) return hold(argv[2], strcmp(argv[3], "1") == 0);
    return 2;
}
