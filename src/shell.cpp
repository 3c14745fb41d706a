#include "shell.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "handoff.h"
#include "platform.h"
#include "updater.h"
#include "webview.h"

namespace {

constexpr const char panel_url[] = ZUMIRA_PANEL_ORIGIN;
constexpr const char beta_title[] = "Zumira (Beta)";
constexpr int window_width = 1360;
constexpr int window_height = 860;
constexpr size_t max_external_url_length = 4096;
constexpr const char runtime_missing_text[] =
    "Zumira needs the Microsoft Edge WebView2 Runtime.\n"
    "Install it from " ZUMIRA_RUNTIME_DOWNLOAD_URL " and start Zumira again.";

// Owner of a registry key opened for writing.
class scoped_key {
public:
    explicit scoped_key(const std::string& path) {
        if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &key_, nullptr) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~scoped_key() { if (key_) RegCloseKey(key_); }
    scoped_key(const scoped_key&) = delete;
    scoped_key& operator=(const scoped_key&) = delete;

    // Sets a REG_SZ value, its terminating NUL included.
    void set_string(const char* name, const std::string& data) {
        if (!key_) return;
        RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1));
    }
private:
    HKEY key_ = nullptr;
};

// Holds a window's close requests back for as long as it lives, then posts
// one if any came. A close would cut the library's waits for the runtime
// short: the late answer would land in a stack frame that is gone, and the
// wait would use up the quit message that the main loop needs.
class scoped_close_hold {
public:
    explicit scoped_close_hold(HWND window) : window_(window) {
        if (window_) SetWindowSubclass(window_, hold_close, 0, reinterpret_cast<DWORD_PTR>(this));
    }
    ~scoped_close_hold() {
        if (window_) RemoveWindowSubclass(window_, hold_close, 0);
        if (close_requested_) PostMessageW(window_, WM_CLOSE, 0, 0);
    }
    scoped_close_hold(const scoped_close_hold&) = delete;
    scoped_close_hold& operator=(const scoped_close_hold&) = delete;
private:
    static LRESULT CALLBACK hold_close(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR, DWORD_PTR self) {
        if (message != WM_CLOSE) return DefSubclassProc(window, message, wparam, lparam);
        reinterpret_cast<scoped_close_hold*>(self)->close_requested_ = true;
        return 0;
    }
    HWND window_;
    bool close_requested_ = false;
};

void set_window_icons(HWND window) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    // The icons live until the process ends.
    HANDLE big = LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                            GetSystemMetrics(SM_CYICON), 0);
    HANDLE small = LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON,
                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
    if (big) SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (small) SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

void show_runtime_missing_message() {
    MessageBoxA(nullptr, runtime_missing_text, app_title, MB_ICONERROR);
}

}  // namespace

void restrict_dll_search() {
    // Looked up by name: Windows 7 has it only with an update. Without it the
    // working folder can still be taken out, but not PATH.
    auto set_default_directories = reinterpret_cast<BOOL(WINAPI*)(DWORD)>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (!set_default_directories || !set_default_directories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
        SetDllDirectoryW(L"");
}

void register_url_scheme() {
    const std::string scheme_key = std::string("Software\\Classes\\") + url_scheme;
    const std::string exe = module_file_path();
    scoped_key(scheme_key).set_string(nullptr, "URL:Zumira");
    scoped_key(scheme_key).set_string("URL Protocol", "");
    // A path that could not be had whole is never registered cut short.
    if (!exe.empty())
        scoped_key(scheme_key + "\\shell\\open\\command").set_string(nullptr, "\"" + exe + "\" \"%1\"");
}

std::string openable_url(const std::string& request) {
    // Strict and non-throwing: no comments, nothing but white space around
    // the one value; anything else is the discarded value.
    nlohmann::json args = nlohmann::json::parse(request, nullptr, false, false);
    if (!args.is_array() || args.empty() || !args[0].is_string()) return "";
    std::string url = args[0].get<std::string>();
    if (url.compare(0, 8, "https://") != 0 || url.size() > max_external_url_length) return "";
    return url;
}

std::string open_external(const std::string& request) {
    std::string url = openable_url(request);
    if (url.empty()) return "false";
    // The page speaks UTF-8; the wide entry point keeps non-ASCII intact.
    ShellExecuteW(nullptr, L"open", utf8_to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return "true";
}

int run_main_window(const std::string& channel) {
    std::atomic<bool> running{false};
    std::thread watcher;
    std::unique_ptr<webview::webview> web_window;
    auto stop_watcher = [&] {
        running.store(false);
        if (watcher.joinable()) watcher.join();
    };
    try {
        web_window = std::make_unique<webview::webview>(false, nullptr);
        web_window->set_title(channel == "beta" ? beta_title : app_title);
        {
            HWND window = static_cast<HWND>(web_window->window());
            scoped_close_hold close_hold(window);
            // The first size shows the window, before anything processes messages.
            web_window->set_size(window_width, window_height, webview::WEBVIEW_HINT_NONE);
            if (window) set_window_icons(window);
            web_window->bind("zumiraOpenExternal", open_external);
            web_window->init(page_init_script);
        }
        const std::string stale = handoff_file_path();
        if (!stale.empty()) std::remove(stale.c_str());
        running.store(true);
        watcher = std::thread([&running, &web_window = *web_window] {
            watch_handoff(running, web_window);
        });
        web_window->navigate(panel_url);
        web_window->run();
        stop_watcher();
    } catch (const std::exception&) {
        stop_watcher();
        web_window.reset();
        show_runtime_missing_message();
        return 1;
    }
    web_window.reset();
    return 0;
}

#ifndef ZUMIRA_NO_ENTRY_POINT
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Before anything loads a DLL: whoever opens a zumira-app URL chooses the
    // working folder, and the engine library asks for one by its bare name.
    restrict_dll_search();
    SetCurrentProcessExplicitAppUserModelID(app_user_model_id);
    const std::string launch_url = __argc > 1 ? __argv[1] : "";

    // Kept open until the process ends, by every instance.
    CreateMutexA(nullptr, TRUE, single_instance_mutex_name);
    if (GetLastError() == ERROR_ALREADY_EXISTS) return hand_off_to_running_instance(launch_url);

    register_url_scheme();
    const std::string channel = read_release_channel();
    {
        release_info info;
        if (fetch_release_info(channel, info) && offer_update(info)) return 0;
    }
    return run_main_window(channel);
}
#endif
