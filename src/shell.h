// The application shell: start-up, single instance, URL scheme, the main
// web window and the page interface.
#pragma once

#include <string>

#include "names.h"

// The script run at the start of every document.
constexpr const char page_init_script[] =
    "window.zumiraDesktop={openExternal:function(u){return window.zumiraOpenExternal(u)}};";

// Takes the working folder and PATH out of the search for DLLs.
void restrict_dll_search();

void register_url_scheme();

// The https URL that a page call asks to open, or "" when it asks for none.
std::string openable_url(const std::string& request);

// Handler of zumiraOpenExternal: "true" when the URL went to the shell.
std::string open_external(const std::string& request);

int run_main_window(const std::string& channel);
