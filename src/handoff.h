// The auth-code hand-off: a later launch writes the code of its zumira-app
// URL to a file in the temporary folder; the running instance's watcher
// reads it and raises a DOM event in the page.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace webview { class webview; }

constexpr size_t max_auth_code_length = 128;

// 1 to 128 bytes, each an ASCII letter or digit, '-' or '_'.
bool is_valid_auth_code(const std::string& text);

// The code of an auth URL, or "" when the URL carries no acceptable one.
std::string auth_code_from_url(const std::string& url);

// The hand-off file's full path, or "" when the system gives no usable
// temporary folder (then every reader and writer skips the file).
std::string handoff_file_path();

void write_handoff_file(const std::string& code);
void bring_running_window_forward();

// Everything a second instance does; returns its exit code, always 0.
int hand_off_to_running_instance(const std::string& launch_url);

// The script that raises zumira:desktop-auth with the code as detail.
std::string auth_event_script(const std::string& code);

// One watcher pass's read: the first word of the hand-off file at path, ""
// when there is none. A file with a non-empty word is deleted; a newer file
// renamed into place meanwhile stays for the next pass. after_read runs
// between the read and the deletion (tests hand off there).
std::string take_handoff_word(const std::string& path,
                              const std::function<void()>& after_read = nullptr);

// The watcher thread's body: one pass every 250 ms while running is set.
void watch_handoff(std::atomic<bool>& running, webview::webview& web_window);
