// A stand-in for libwebview.dll with the same C API, for tests. It makes a
// real top-level window and runs a real message loop, so titles, window
// searches, icons, minimising and closing behave as with the real library,
// and it plays the page:
//   - every call the program makes is appended, one JSON object a line, to
//     engine-log.jsonl beside the DLL;
//   - commands written to engine-cmd beside the DLL (one a line) are run on
//     the UI thread: "call <name> <request>" calls a bound function as a
//     page would, "close" sends WM_CLOSE to the window, "defer-dispatch"
//     holds every later dispatched task until destruction and closes the
//     window as soon as one arrives (the task then runs after the loop);
//   - a file engine-refuse beside the DLL makes webview_create fail, and
//     engine-no-window makes webview_get_window report no window.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

CRITICAL_SECTION log_lock;
std::wstring folder;  // wide: the program may live in a folder deeper than MAX_PATH

std::wstring own_folder() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&own_folder), &self);
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

bool file_exists(const wchar_t* name) {
    return GetFileAttributesW((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);  // UTF-8 passes through
            }
        }
    }
    return out + "\"";
}

double unix_time() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return (static_cast<double>(t.QuadPart) - 116444736000000000.0) / 1e7;
}

// fields: already-encoded ,"key":value pairs.
void log_event(engine* e, const char* op, const std::string& fields = "") {
    char head[160];
    bool ui = e && GetCurrentThreadId() == e->ui_thread;
    snprintf(head, sizeof head, "{\"t\":%.6f,\"op\":\"%s\",\"ui\":%s", unix_time(), op,
             ui ? "true" : "false");
    std::string line = head + fields + "}\n";
    EnterCriticalSection(&log_lock);
    if (FILE* f = _wfopen((folder + L"engine-log.jsonl").c_str(), L"ab")) {
        fwrite(line.data(), 1, line.size(), f);
        fclose(f);
    }
    LeaveCriticalSection(&log_lock);
}

std::wstring widen(const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
    if (n <= 1) return L"";
    std::wstring w(n - 1, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, &w[0], n);
    return w;
}

void run_task(engine* e, const task& t, bool after_loop) {
    log_event(e, "task", std::string(",\"after_loop\":") + (after_loop ? "true" : "false"));
    t.fn(e, t.arg);
}

void run_commands(engine* e) {
    std::wstring cmd = folder + L"engine-cmd";
    std::wstring taken = cmd + L".taken";
    if (!MoveFileExW(cmd.c_str(), taken.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
    std::vector<std::string> lines;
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
    for (const std::string& line : lines) {
        if (line.rfind("call ", 0) == 0) {
            size_t space = line.find(' ', 5);
            std::string name = line.substr(5, space == std::string::npos ? std::string::npos : space - 5);
            std::string req = space == std::string::npos ? "" : line.substr(space + 1);
            std::string id = std::to_string(e->next_call_id++);
            log_event(e, "call", ",\"id\":" + json_string(id) + ",\"name\":" + json_string(name) +
                                     ",\"req\":" + json_string(req));
            auto it = e->bindings.find(name);
            if (it != e->bindings.end()) it->second.fn(id.c_str(), req.c_str(), it->second.arg);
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
    folder = own_folder();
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

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&log_lock);
    return TRUE;
}
