#include "handoff.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "names.h"
#include "platform.h"
#include "webview.h"

namespace {

constexpr const char handoff_file_name[] = "zumira-app-handoff.txt";
// What follows the scheme in an auth URL, up to the code.
constexpr const char auth_path_and_query[] = "://auth?code=";

bool is_auth_code_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

}  // namespace

bool is_valid_auth_code(const std::string& text) {
    if (text.empty() || text.size() > max_auth_code_length) return false;
    for (char c : text)
        if (!is_auth_code_byte(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string auth_code_from_url(const std::string& url) {
    const std::string prefix = std::string(url_scheme) + auth_path_and_query;
    const size_t prefix_length = prefix.size();
    if (url.compare(0, prefix_length, prefix) != 0) return "";
    std::string code = url.substr(prefix_length);
    while (!code.empty()) {
        char last = code.back();
        if (last != '\n' && last != '\r' && last != ' ' && last != '/') break;
        code.pop_back();
    }
    return is_valid_auth_code(code) ? code : "";
}

std::string handoff_file_path() {
    std::string folder = temp_folder_path();
    return folder.empty() ? "" : folder + handoff_file_name;
}

void write_handoff_file(const std::string& code) {
    const std::string final_name = handoff_file_path();
    if (final_name.empty()) return;
    const std::string temporary_name = final_name + ".tmp";
    {
        std::ofstream out(temporary_name, std::ios::out | std::ios::trunc);
        out << code;
    }
    // The reader only ever meets a complete file under the final name.
    MoveFileExA(temporary_name.c_str(), final_name.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void bring_running_window_forward() {
    HWND window = FindWindowA(nullptr, app_title);
    if (!window) return;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

int hand_off_to_running_instance(const std::string& launch_url) {
    std::string code = auth_code_from_url(launch_url);
    if (!code.empty()) write_handoff_file(code);
    bring_running_window_forward();
    return 0;
}

std::string auth_event_script(const std::string& code) {
    return "window.dispatchEvent(new CustomEvent('zumira:desktop-auth',{detail:'" + code + "'}))";
}

namespace {

// Longer words are refused anyway; the bound keeps a huge file from costing
// more than this.
constexpr std::streamsize max_word_read = max_auth_code_length + 1;

// The first white-space-delimited word of a file, "" when it has none or
// cannot be opened. The stream is closed before this returns.
std::string first_word_of_file(const std::string& path) {
    std::string word;
    std::ifstream in(path);
    if (!in) return word;
    in.width(max_word_read);
    in >> word;
    return word;
}

// Deletes the hand-off file whose first word was just read. The file is
// first moved to a name of the watcher's own: what was moved is deleted only
// when it is still the file that was read, so a newer hand-off renamed into
// place after the read goes back for the next pass instead of being lost.
void delete_read_handoff(const std::string& path, const std::string& word_read) {
    const std::string taken = path + ".taken";
    if (!MoveFileExA(path.c_str(), taken.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::remove(path.c_str());
        return;
    }
    if (first_word_of_file(taken) == word_read && std::remove(taken.c_str()) == 0) return;
    // A newer hand-off, or a file that cannot be deleted: back under the
    // final name, where the next pass reads it, unless a still newer one is
    // there already.
    if (!MoveFileExA(taken.c_str(), path.c_str(), 0)) std::remove(taken.c_str());
}

}  // namespace

std::string take_handoff_word(const std::string& path, const std::function<void()>& after_read) {
    if (path.empty()) return "";
    std::string word = first_word_of_file(path);
    // An empty or blank file stays until a writer replaces it.
    if (word.empty()) return word;
    if (after_read) after_read();
    delete_read_handoff(path, word);
    return word;
}

void watch_handoff(std::atomic<bool>& running, webview::webview& web_window) {
    while (running.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        try {
            const std::string word = take_handoff_word(handoff_file_path());
            if (!is_valid_auth_code(word)) continue;
            // Owns its copy of the code. It also checks the flag: a delivery
            // that reaches the UI thread after the loop has ended runs while
            // the library tears the web view down, and must not touch it.
            std::function<void()> deliver_auth_code = [&web_window, code = word, &running] {
                if (running.load()) web_window.eval(auth_event_script(code));
            };
            web_window.dispatch(deliver_auth_code);
        } catch (...) {
            // Only exhausted memory gets here: that pass is dropped, as
            // nothing may leave the thread.
        }
    }
}
