// A stand-in for libwebview.dll with the same C API, for tests. It makes a
// real top-level window and runs a real message loop, so titles, window
// searches, icons, minimising and closing behave as with the real library,
// and it plays the page:
//   - every call the program makes is appended, one JSON object a line, to
//     engine-log.jsonl beside the program;
//   - commands written to engine-cmd beside the program (one a line) are run on
//     the UI thread: "call <name> <request>" calls a bound function as a
//     page would, "callhex <name> <hex>" does the same with a request given
//     as hexadecimal bytes (for line feeds and any other byte), "close"
//     sends WM_CLOSE to the window, "defer-dispatch"
//     holds every later dispatched task until destruction and closes the
//     window as soon as one arrives (the task then runs after the loop);
//   - a file engine-refuse beside the program makes webview_create fail, and
//     engine-no-window makes webview_get_window report no window;
//   - it watches the shell: the program's own imports of ShellExecuteW and
//     ShellExecuteA are pointed at recorders that log each call with all its
//     arguments ("shell_execute") and pass it on to the system, except a
//     file longer than 900 characters, which is only logged: Wine 8.0's
//     shell32 drops the file from a handler command line of more than 1024
//     characters and faults on a URL of about 1000.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_link.h"

namespace {

using dispatch_fn = void (*)(void*, void*);
using binding_fn = void (*)(const char*, const char*, void*);

struct binding {
    binding_fn fn;
    void* arg;
};

struct task {
    dispatch_fn fn;
    void* arg;
};

struct engine {
    HWND window = nullptr;
    HWND messages = nullptr;
    DWORD ui_thread = 0;
    bool shown = false;
    bool loop_ended = false;
    bool defer_dispatch = false;
    std::map<std::string, binding> bindings;
    std::vector<task> deferred;
    CRITICAL_SECTION deferred_lock;
    int next_call_id = 1;
};

constexpr UINT WM_APP_TASK = WM_APP + 1;
constexpr UINT_PTR command_timer = 1;

// Each event says whether it happened on the engine's UI thread.
void log_event(engine* e, const char* op, const std::string& fields = "") {
    bool ui = e && GetCurrentThreadId() == e->ui_thread;
    append_event(op, std::string(",\"ui\":") + (ui ? "true" : "false") + fields);
}

// --- the shell watch ---------------------------------------------------------

using shell_execute_w_fn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
using shell_execute_a_fn = HINSTANCE(WINAPI*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
shell_execute_w_fn system_shell_execute_w = nullptr;
shell_execute_a_fn system_shell_execute_a = nullptr;
engine* watched = nullptr;  // the engine whose log records the shell calls

// Longer files are kept from Wine's shell32, which overruns a fixed buffer.
constexpr size_t max_forwarded_file = 900;

std::string json_or_null(const std::string* s) { return s ? json_string(*s) : "null"; }

void log_shell_execute(const char* api, HWND owner, const std::string* verb, const std::string* file,
                       const std::string* params, const std::string* dir, int show, bool forwarded);

HINSTANCE WINAPI watch_shell_execute_w(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR params,
                                       LPCWSTR dir, INT show) {
    std::string v = verb ? utf8_from_wide(verb) : "", f = file ? utf8_from_wide(file) : "",
                p = params ? utf8_from_wide(params) : "", d = dir ? utf8_from_wide(dir) : "";
    bool forward = !file || wcslen(file) <= max_forwarded_file;
    log_shell_execute("W", owner, verb ? &v : nullptr, file ? &f : nullptr, params ? &p : nullptr,
                      dir ? &d : nullptr, show, forward);
    if (!forward) return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));
    return system_shell_execute_w(owner, verb, file, params, dir, show);
}

HINSTANCE WINAPI watch_shell_execute_a(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR params,
                                       LPCSTR dir, INT show) {
    std::string v = verb ? verb : "", f = file ? file : "", p = params ? params : "", d = dir ? dir : "";
    bool forward = !file || strlen(file) <= max_forwarded_file;
    log_shell_execute("A", owner, verb ? &v : nullptr, file ? &f : nullptr, params ? &p : nullptr,
                      dir ? &d : nullptr, show, forward);
    if (!forward) return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));
    return system_shell_execute_a(owner, verb, file, params, dir, show);
}

// Points the executable's import of dll!name at replacement; returns what it
// pointed at, or nullptr when the executable does not import it.
void* redirect_import(const char* dll, const char* name, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return nullptr;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0 || !d->OriginalFirstThunk)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(by_name->Name), name) != 0) continue;
            DWORD protection;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection))
                return nullptr;
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return previous;
        }
    }
    return nullptr;
}

void watch_shell(engine* e) {
    watched = e;
    if (system_shell_execute_w || system_shell_execute_a) return;
    system_shell_execute_w = reinterpret_cast<shell_execute_w_fn>(
        redirect_import("shell32.dll", "ShellExecuteW", reinterpret_cast<void*>(watch_shell_execute_w)));
    system_shell_execute_a = reinterpret_cast<shell_execute_a_fn>(
        redirect_import("shell32.dll", "ShellExecuteA", reinterpret_cast<void*>(watch_shell_execute_a)));
}

void log_shell_execute(const char* api, HWND owner, const std::string* verb, const std::string* file,
                       const std::string* params, const std::string* dir, int show, bool forwarded) {
    log_event(watched, "shell_execute",
              std::string(",\"api\":\"") + api + "\",\"owner\":" + (owner ? "true" : "false") +
                  ",\"verb\":" + json_or_null(verb) + ",\"file\":" + json_or_null(file) +
                  ",\"params\":" + json_or_null(params) + ",\"dir\":" + json_or_null(dir) +
                  ",\"show\":" + std::to_string(show) + ",\"forwarded\":" + (forwarded ? "true" : "false"));
}

void run_task(engine* e, const task& t, bool after_loop) {
    log_event(e, "task", std::string(",\"after_loop\":") + (after_loop ? "true" : "false"));
    t.fn(e, t.arg);
}

// "41420a" -> "AB\n"; stops at the first pair that is not hexadecimal.
std::string from_hex(const std::string& hex) {
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int high = nibble(hex[i]), low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) break;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// Calls a bound function as the page would, with the request text req.
void call_binding(engine* e, const std::string& name, const std::string& req) {
    std::string id = std::to_string(e->next_call_id++);
    log_event(e, "call", ",\"id\":" + json_string(id) + ",\"name\":" + json_string(name) +
                             ",\"req\":" + json_string(req));
    auto it = e->bindings.find(name);
    if (it != e->bindings.end()) it->second.fn(id.c_str(), req.c_str(), it->second.arg);
}

void run_commands(engine* e) {
    for (const std::string& line : take_commands()) {
        bool hex = line.rfind("callhex ", 0) == 0;
        if (hex || line.rfind("call ", 0) == 0) {
            size_t from = hex ? 8 : 5;
            size_t space = line.find(' ', from);
            std::string name = line.substr(from, space == std::string::npos ? std::string::npos : space - from);
            std::string req = space == std::string::npos ? "" : line.substr(space + 1);
            call_binding(e, name, hex ? from_hex(req) : req);
        } else if (line == "close") {
            log_event(e, "close");
            PostMessageW(e->window, WM_CLOSE, 0, 0);
        } else if (line == "defer-dispatch") {
            EnterCriticalSection(&e->deferred_lock);
            e->defer_dispatch = true;
            LeaveCriticalSection(&e->deferred_lock);
            log_event(e, "defer-dispatch");
        }
    }
}

LRESULT CALLBACK messages_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* e = reinterpret_cast<engine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (e && msg == WM_APP_TASK) {
        task* t = reinterpret_cast<task*>(lp);
        run_task(e, *t, e->loop_ended);
        delete t;
        return 0;
    }
    if (e && msg == WM_TIMER && wp == command_timer) {
        run_commands(e);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* e = reinterpret_cast<engine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (e && msg == WM_SETICON) {
        // Record which icon the program sets, and its real size.
        int width = 0, height = 0;
        ICONINFO info;
        if (lp && GetIconInfo(reinterpret_cast<HICON>(lp), &info)) {
            BITMAP bm = {};
            GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
            width = bm.bmWidth;
            height = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
            if (info.hbmColor) DeleteObject(info.hbmColor);
            if (info.hbmMask) DeleteObject(info.hbmMask);
        }
        log_event(e, "set_icon", std::string(",\"kind\":\"") + (wp == ICON_BIG ? "big" : "small") +
                                     "\",\"width\":" + std::to_string(width) + ",\"height\":" +
                                     std::to_string(height));
    }
    if (e && msg == WM_DESTROY) {
        log_event(e, "window_destroyed");
        e->window = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void register_classes() {
    static bool done = false;
    if (done) return;
    done = true;
    WNDCLASSEXW wc = {sizeof wc};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"ZumiraTestEngineWindow";
    RegisterClassExW(&wc);
    WNDCLASSEXW mc = {sizeof mc};
    mc.lpfnWndProc = messages_proc;
    mc.hInstance = GetModuleHandleW(nullptr);
    mc.lpszClassName = L"ZumiraTestEngineMessages";
    RegisterClassExW(&mc);
}

}  // namespace

extern "C" {

__declspec(dllexport) void* webview_create(int debug, void* parent) {
    log_event(nullptr, "create", std::string(",\"debug\":") + std::to_string(debug) +
                                     ",\"parent\":" + (parent ? "true" : "false"));
    if (file_exists(L"engine-refuse")) {
        log_event(nullptr, "refused");
        return nullptr;
    }
    register_classes();
    auto* e = new engine;
    InitializeCriticalSection(&e->deferred_lock);
    e->ui_thread = GetCurrentThreadId();
    e->window = CreateWindowExW(0, L"ZumiraTestEngineWindow", L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 640, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    e->messages = CreateWindowExW(0, L"ZumiraTestEngineMessages", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(e->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(e));
    SetWindowLongPtrW(e->messages, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(e));
    SetTimer(e->messages, command_timer, 20, nullptr);
    watch_shell(e);
    return e;
}

__declspec(dllexport) int webview_destroy(void* w) {
    auto* e = static_cast<engine*>(w);
    log_event(e, "destroy");
    if (e->window) DestroyWindow(e->window);
    // As the library does: tasks still queued run now, in posting order.
    MSG msg;
    while (PeekMessageW(&msg, e->messages, WM_APP_TASK, WM_APP_TASK, PM_REMOVE)) {
        task* t = reinterpret_cast<task*>(msg.lParam);
        run_task(e, *t, true);
        delete t;
    }
    EnterCriticalSection(&e->deferred_lock);
    std::vector<task> held;
    held.swap(e->deferred);
    LeaveCriticalSection(&e->deferred_lock);
    for (const task& t : held) run_task(e, t, true);
    KillTimer(e->messages, command_timer);
    DestroyWindow(e->messages);
    DeleteCriticalSection(&e->deferred_lock);
    log_event(e, "destroyed");
    if (watched == e) watched = nullptr;
    delete e;
    return 0;
}

__declspec(dllexport) int webview_run(void* w) {
    auto* e = static_cast<engine*>(w);
    log_event(e, "run");
    MSG msg;
    BOOL r;
    while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    e->loop_ended = true;
    log_event(e, "run_end");
    return 0;
}

__declspec(dllexport) int webview_terminate(void* w) {
    auto* e = static_cast<engine*>(w);
    log_event(e, "terminate");
    PostThreadMessageW(e->ui_thread, WM_QUIT, 0, 0);
    return 0;
}

__declspec(dllexport) int webview_dispatch(void* w, dispatch_fn fn, void* arg) {
    auto* e = static_cast<engine*>(w);
    log_event(e, "dispatch");
    EnterCriticalSection(&e->deferred_lock);
    bool defer = e->defer_dispatch;
    if (defer) e->deferred.push_back(task{fn, arg});
    LeaveCriticalSection(&e->deferred_lock);
    if (defer) {
        PostMessageW(e->window, WM_CLOSE, 0, 0);
        return 0;
    }
    PostMessageW(e->messages, WM_APP_TASK, 0, reinterpret_cast<LPARAM>(new task{fn, arg}));
    return 0;
}

__declspec(dllexport) void* webview_get_window(void* w) {
    auto* e = static_cast<engine*>(w);
    bool none = file_exists(L"engine-no-window");
    log_event(e, "get_window", std::string(",\"none\":") + (none ? "true" : "false"));
    return none ? nullptr : e->window;
}

__declspec(dllexport) void* webview_get_native_handle(void* w, int) {
    return static_cast<engine*>(w)->window;
}

__declspec(dllexport) int webview_set_title(void* w, const char* title) {
    auto* e = static_cast<engine*>(w);
    log_event(e, "set_title", ",\"text\":" + json_string(title));
    SetWindowTextW(e->window, widen(title).c_str());
    return 0;
}

__declspec(dllexport) int webview_set_size(void* w, int width, int height, int hint) {
    auto* e = static_cast<engine*>(w);
    log_event(e, "set_size", ",\"width\":" + std::to_string(width) + ",\"height\":" +
                                 std::to_string(height) + ",\"hint\":" + std::to_string(hint));
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    RECT r = {0, 0, MulDiv(width, dpi, 96), MulDiv(height, dpi, 96)};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(e->window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (!e->shown) {
        e->shown = true;
        ShowWindow(e->window, SW_SHOW);
        UpdateWindow(e->window);
        SetFocus(e->window);
        log_event(e, "shown");
    }
    return 0;
}

__declspec(dllexport) int webview_navigate(void* w, const char* url) {
    log_event(static_cast<engine*>(w), "navigate", ",\"url\":" + json_string(url));
    return 0;
}

__declspec(dllexport) int webview_set_html(void* w, const char* html) {
    log_event(static_cast<engine*>(w), "set_html", ",\"html\":" + json_string(html));
    return 0;
}

__declspec(dllexport) int webview_init(void* w, const char* js) {
    log_event(static_cast<engine*>(w), "init", ",\"js\":" + json_string(js));
    return 0;
}

__declspec(dllexport) int webview_eval(void* w, const char* js) {
    log_event(static_cast<engine*>(w), "eval", ",\"js\":" + json_string(js));
    return 0;
}

__declspec(dllexport) int webview_bind(void* w, const char* name, binding_fn fn, void* arg) {
    auto* e = static_cast<engine*>(w);
    log_event(e, "bind", ",\"name\":" + json_string(name));
    if (e->bindings.count(name)) return 1;  // WEBVIEW_ERROR_DUPLICATE
    e->bindings[name] = binding{fn, arg};
    return 0;
}

__declspec(dllexport) int webview_unbind(void* w, const char* name) {
    auto* e = static_cast<engine*>(w);
    log_event(e, "unbind", ",\"name\":" + json_string(name));
    return e->bindings.erase(name) ? 0 : 2;  // WEBVIEW_ERROR_NOT_FOUND
}

__declspec(dllexport) int webview_return(void* w, const char* id, int status, const char* result) {
    log_event(static_cast<engine*>(w), "return", ",\"id\":" + json_string(id) + ",\"status\":" +
                                                     std::to_string(status) + ",\"result\":" +
                                                     json_string(result));
    return 0;
}

__declspec(dllexport) const void* webview_version() {
    static const struct {
        unsigned major, minor, patch;
        char number[32];
        char pre_release[48];
        char build_metadata[48];
    } info = {0, 12, 0, "0.12.0", "", "+test-engine"};
    return &info;
}

}  // extern "C"
