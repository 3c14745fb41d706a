#include "webview.h"

#include <windows.h>

namespace webview {

namespace {

using webview_t = void*;
using dispatch_fn = void (*)(webview_t, void*);
using binding_fn = void (*)(const char* id, const char* req, void* arg);

// Wide and unbounded by MAX_PATH, so the program also starts from a deep folder.
std::wstring dll_path_beside_executable() {
    std::wstring exe(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &exe[0], static_cast<DWORD>(exe.size()));
    if (n == 0 || n >= exe.size()) return L"";
    exe.resize(n);
    size_t slash = exe.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L"";
    return exe.substr(0, slash + 1) + L"libwebview.dll";
}

}  // namespace

// Once the engine has been called, the DLL stays loaded until the process
// ends: a failed creation leaves hidden windows whose procedures lie in it,
// and after an orderly close the runtime may still hold its event handlers.
struct library {
    HMODULE module = nullptr;
    webview_t (*create)(int, void*) = nullptr;
    int (*destroy)(webview_t) = nullptr;
    int (*run)(webview_t) = nullptr;
    int (*dispatch)(webview_t, dispatch_fn, void*) = nullptr;
    void* (*get_window)(webview_t) = nullptr;
    int (*set_title)(webview_t, const char*) = nullptr;
    int (*set_size)(webview_t, int, int, int) = nullptr;
    int (*navigate)(webview_t, const char*) = nullptr;
    int (*init)(webview_t, const char*) = nullptr;
    int (*eval)(webview_t, const char*) = nullptr;
    int (*bind)(webview_t, const char*, binding_fn, void*) = nullptr;
    int (*ret)(webview_t, const char*, int, const char*) = nullptr;

    library() {
        // Only the DLL beside the executable, by its full path: the current
        // directory or PATH must never supply the engine.
        std::wstring path = dll_path_beside_executable();
        if (path.empty()) throw exception("executable path unavailable");
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!module) throw exception("libwebview.dll could not be loaded");
        bool ok = load(create, "webview_create") && load(destroy, "webview_destroy") &&
                  load(run, "webview_run") && load(dispatch, "webview_dispatch") &&
                  load(get_window, "webview_get_window") && load(set_title, "webview_set_title") &&
                  load(set_size, "webview_set_size") && load(navigate, "webview_navigate") &&
                  load(init, "webview_init") && load(eval, "webview_eval") &&
                  load(bind, "webview_bind") && load(ret, "webview_return");
        if (!ok) {
            FreeLibrary(module);
            throw exception("libwebview.dll lacks an entry point");
        }
    }

    template <typename F>
    bool load(F& fn, const char* name) {
        fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        return fn != nullptr;
    }
};

webview::webview(bool debug, void* parent_window) : lib_(new library()) {
    handle_ = lib_->create(debug ? 1 : 0, parent_window);
    if (!handle_) throw exception("the web engine could not be started");
}

webview::~webview() {
    // Destruction also runs the tasks still queued for the UI thread, so the
    // bindings must outlive it.
    lib_->destroy(handle_);
}

void webview::set_title(const std::string& title) { lib_->set_title(handle_, title.c_str()); }

void webview::set_size(int width, int height, int hint) {
    lib_->set_size(handle_, width, height, hint);
}

void* webview::window() const { return lib_->get_window(handle_); }

void webview::bind(const std::string& name, sync_binding fn) {
    if (bindings_.count(name)) return;  // already bound, as the library refuses it
    auto context = std::make_unique<binding_context>(binding_context{this, std::move(fn)});
    binding_fn trampoline = [](const char* id, const char* req, void* arg) {
        // Nothing may escape into the C library.
        auto* ctx = static_cast<binding_context*>(arg);
        int status = 0;
        std::string reply;
        try {
            reply = ctx->fn(req ? req : "");
        } catch (...) {
            status = 1;
            reply = "null";
        }
        ctx->owner->lib_->ret(ctx->owner->handle_, id, status, reply.c_str());
    };
    if (lib_->bind(handle_, name.c_str(), trampoline, context.get()) == 0)
        bindings_[name] = std::move(context);
}

void webview::init(const std::string& js) { lib_->init(handle_, js.c_str()); }

void webview::eval(const std::string& js) { lib_->eval(handle_, js.c_str()); }

void webview::navigate(const std::string& url) { lib_->navigate(handle_, url.c_str()); }

void webview::dispatch(std::function<void()> task) {
    auto* copy = new std::function<void()>(std::move(task));
    dispatch_fn trampoline = [](webview_t, void* arg) {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(arg));
        try {
            (*owned)();
        } catch (...) {
            // A task's failure must not unwind through the library.
        }
    };
    if (lib_->dispatch(handle_, trampoline, copy) != 0) delete copy;
}

void webview::run() { lib_->run(handle_); }

}  // namespace webview
