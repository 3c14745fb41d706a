// A stand-in for the installed WebView2 runtime, for tests: the real
// libwebview.dll finds it through the registry and runs on top of it. It
// decides nothing itself. What the library asks goes to the bench as an event
// (bench_link.h), and the bench's commands are posted to the UI thread, so
// that, as with the real runtime, no answer comes inside the call that asked:
//   - "complete <id> <hresult in hex>" answers the request of that id;
//   - "message <text>" is a postMessage of the page;
//   - "fault" makes an access violation inside a window procedure.
// With a file runtime-slow-release beside the program, the controller's
// release lasts until further commands are on their way to the UI thread.
#include <windows.h>
#include <objbase.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "bench_link.h"

namespace {

// --- objects -----------------------------------------------------------------

// A COM object is a pointer to its table of methods. On x86-64 the caller
// removes the arguments, so a method may leave out those it does not read.
using method = void (*)();

template <typename F>
method as_method(F* function) { return reinterpret_cast<method>(function); }

HRESULT succeed() { return S_OK; }
ULONG count_nothing() { return 1; }  // the objects live as long as the process

HRESULT no_other_interface(void*, REFIID, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
}

struct object {
    const method* table = slots.data();
    std::array<method, 64> slots;

    explicit object(std::initializer_list<std::pair<size_t, method>> methods) {
        slots.fill(as_method(succeed));
        slots[0] = as_method(no_other_interface);
        slots[1] = slots[2] = as_method(count_nothing);
        for (const auto& [slot, function] : methods) slots.at(slot) = function;
    }
    object(const object&) = delete;
    object& operator=(const object&) = delete;
};

extern object environment, controller, view, settings, message_arguments;

// Every handler of the library has Invoke right after IUnknown's methods.
template <typename... Args>
void invoke(IUnknown* handler, Args... args) {
    method slot = (*reinterpret_cast<const method* const*>(handler))[3];
    reinterpret_cast<HRESULT (*)(IUnknown*, Args...)>(slot)(handler, args...);
}

// --- requests and commands ---------------------------------------------------

constexpr UINT WM_APP_COMMAND = WM_APP + 1;

HWND command_window = nullptr;
std::map<int, std::function<void(HRESULT)>> open_requests;
int last_request_id = 0;
IUnknown* message_handler = nullptr;
std::wstring current_message;

std::string text_field(const char* name, const wchar_t* text) {
    return std::string(",\"") + name + "\":" + json_string(utf8_from_wide(text));
}

// Keeps the handler until the bench answers; it gets value on success.
HRESULT request(const char* op, IUnknown* handler, const void* value, const std::string& fields = "") {
    handler->AddRef();
    open_requests[++last_request_id] = [handler, value](HRESULT result) {
        invoke(handler, result, SUCCEEDED(result) ? value : nullptr);
        handler->Release();
    };
    append_event(op, ",\"id\":" + std::to_string(last_request_id) + fields);
    return S_OK;
}

void run_command(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "complete") {
        int id = 0;
        unsigned long result = 0;
        words >> id >> std::hex >> result;
        if (auto open = open_requests.extract(id)) open.mapped()(static_cast<HRESULT>(result));
    } else if (verb == "message") {
        append_event("message");
        current_message = widen(line.c_str() + verb.size() + 1);
        invoke(message_handler, &view, &message_arguments);
    } else if (verb == "fault") {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 0;
    }
}

// False when there was none.
bool post_commands() {
    const std::vector<std::string> lines = take_commands();
    for (const std::string& line : lines)
        PostMessageW(command_window, WM_APP_COMMAND, 0, reinterpret_cast<LPARAM>(new std::string(line)));
    return !lines.empty();
}

LRESULT CALLBACK command_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER)
        post_commands();
    else if (message == WM_APP_COMMAND)
        run_command(*std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lparam)));
    else
        return DefWindowProcW(window, message, wparam, lparam);
    return 0;
}

void start() {
    // The library frees this DLL as soon as its entry point returns.
    WNDCLASSW window_class = {};
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&command_window), &window_class.hInstance);
    window_class.lpfnWndProc = command_proc;
    window_class.lpszClassName = L"ZumiraTestRuntime";
    RegisterClassW(&window_class);
    command_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, window_class.hInstance, nullptr);
    SetTimer(command_window, 1, 10, nullptr);
}

// --- methods -----------------------------------------------------------------

HRESULT create_controller(void*, HWND, IUnknown* handler) {
    return request("create_controller", handler, &controller);
}

ULONG release_controller() {
    append_event("release");
    if (file_exists(L"runtime-slow-release"))
        while (!post_commands()) Sleep(10);
    return 1;
}

HRESULT put_bounds(void*, RECT bounds) {
    append_event("bounds", ",\"size\":[" + std::to_string(bounds.right - bounds.left) + "," +
                               std::to_string(bounds.bottom - bounds.top) + "]");
    return S_OK;
}

template <object* part>
HRESULT get(void*, object** out) {
    *out = part;
    return S_OK;
}

HRESULT navigate(void*, const wchar_t* url) {
    append_event("navigate", text_field("url", url));
    return S_OK;
}

HRESULT add_script(void*, const wchar_t* js, IUnknown* handler) {
    // One id serves all: the library takes a script back only at a second bind.
    return request("add_script", handler, L"script", text_field("js", js));
}

HRESULT execute_script(void*, const wchar_t* js) {
    append_event("execute_script", text_field("js", js));
    return S_OK;
}

HRESULT add_message_handler(void*, IUnknown* handler, INT64* token) {
    handler->AddRef();
    message_handler = handler;
    *token = 1;
    return S_OK;
}

HRESULT put_dev_tools_enabled(void*, BOOL enabled) {
    append_event("dev_tools", std::string(",\"enabled\":") + (enabled ? "true" : "false"));
    return S_OK;
}

HRESULT get_message_text(void*, wchar_t** out) {
    const size_t bytes = (current_message.size() + 1) * sizeof(wchar_t);
    *out = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    memcpy(*out, current_message.c_str(), bytes);
    return S_OK;
}

object environment{{3, as_method(create_controller)}};
object controller{{2, as_method(release_controller)}, {6, as_method(put_bounds)}, {25, as_method(get<&view>)}};
object view{{3, as_method(get<&settings>)}, {5, as_method(navigate)}, {27, as_method(add_script)},
            {29, as_method(execute_script)}, {34, as_method(add_message_handler)}};
object settings{{12, as_method(put_dev_tools_enabled)}};
object message_arguments{{5, as_method(get_message_text)}};

}  // namespace

extern "C" __declspec(dllexport) HRESULT CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, const wchar_t*, IUnknown*, IUnknown* handler) {
    if (!command_window) start();
    return request("create_environment", handler, &environment);
}

// The library's handlers are held to the very end: is their code still there?
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH)
        append_event("exit", std::string(",\"library_loaded\":") +
                                 (GetModuleHandleW(L"libwebview.dll") ? "true" : "false"));
    return TRUE;
}
