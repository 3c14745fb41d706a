// The program's own modal message dialog: dark, borderless, rounded,
// top-most, scaled for the screen's dpi.
#pragma once

#include <windows.h>

#include <string>

// Blocks in its own message loop; true only when the primary button was
// chosen. An empty secondary_label gives a one-button dialog.
bool show_dialog(const std::string& title, const std::string& message,
                 const std::string& primary_label, const std::string& secondary_label);

// The dialog's geometry for a dpi, a measured message height and the work
// area it is centred on; pure arithmetic, so it can be checked exactly.
struct dialog_layout {
    int width;
    int height;
    int x;
    int y;
    RECT primary_rect;
    RECT secondary_rect;
};
dialog_layout layout_dialog(int dpi, int measured_height, const RECT& work_area);

HFONT create_ui_font(int dpi, int px, int weight);
LRESULT CALLBACK dialog_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
