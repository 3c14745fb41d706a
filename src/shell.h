// The application shell: start-up, single instance, URL scheme, the main
// web window and the page interface.
#pragma once

#include <string>

constexpr const wchar_t app_user_model_id[] = L"Zumira.Desktop";
// The main window's title on the stable channel, and the caption of the
// program's messages; a later instance looks for a window of this title.
constexpr const char app_title[] = "Zumira";
constexpr const char single_instance_mutex_name[] = "Local\\Zumira.Desktop.SingleInstance";
constexpr const char url_scheme[] = "zumira-app";

// The script run at the start of every document.
constexpr const char page_init_script[] =
    "window.zumiraDesktop={openExternal:function(u){return window.zumiraOpenExternal(u)}};";

void register_url_scheme();

// The https URL that a page call asks to open, or "" when it asks for none.
std::string openable_url(const std::string& request);

// Handler of zumiraOpenExternal: "true" when the URL went to the shell.
std::string open_external(const std::string& request);

int run_main_window(const std::string& channel);
