// A thin C++ layer over the C API of the webview library, which the program
// loads at run time from libwebview.dll beside the executable. A missing DLL
// or an engine that cannot start surfaces as webview::exception, just as a
// failed construction of the library's own C++ class does.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace webview {

constexpr int WEBVIEW_HINT_NONE = 0;

class exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct library;  // the loaded DLL and its entry points

class webview {
public:
    using sync_binding = std::function<std::string(const std::string&)>;

    // Loads the DLL and creates the engine; throws exception on failure.
    webview(bool debug, void* parent_window);
    ~webview();
    webview(const webview&) = delete;
    webview& operator=(const webview&) = delete;

    void set_title(const std::string& title);
    void set_size(int width, int height, int hint);
    // The native top-level window, or nullptr when the library has none.
    void* window() const;
    // bind and init process messages while they wait for the engine, and the
    // window must outlast that wait.
    // The reply text of fn goes back to the page call as its success value.
    void bind(const std::string& name, sync_binding fn);
    void init(const std::string& js);
    void eval(const std::string& js);
    void navigate(const std::string& url);
    // Posts task to the UI thread; callable from any thread, never waits.
    void dispatch(std::function<void()> task);
    // Runs the message loop until the window is destroyed.
    void run();

private:
    struct binding_context {
        webview* owner;
        sync_binding fn;
    };
    std::unique_ptr<library> lib_;
    void* handle_ = nullptr;
    std::map<std::string, std::unique_ptr<binding_context>> bindings_;
};

}  // namespace webview
