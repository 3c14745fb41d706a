// The program's own modal message dialog: dark, borderless, rounded,
// top-most, scaled for the screen's dpi.
#pragma once

#include <windows.h>

#include <string>

// Blocks in its own message loop; true only when the primary button was
// chosen. An empty secondary_label gives a one-button dialog.
bool show_dialog(const std::string& title, const std::string& message,
                 const std::string& primary_label, const std::string& secondary_label);

// One dialog's state, owned by show_dialog and reached by the window
// procedure through the window's user data while the window exists.
struct dialog_state {
    std::wstring title;
    std::wstring message;
    std::wstring primary_label;
    std::wstring secondary_label;  // empty: no secondary button
    HFONT title_font = nullptr;
    HFONT body_font = nullptr;
    HFONT button_font = nullptr;
    RECT primary_rect = {0, 0, 0, 0};
    RECT secondary_rect = {0, 0, 0, 0};  // laid out even without the button
    int hover = 0;                       // 0 none, 1 primary, 2 secondary
    bool result = false;                 // set only together with done
    bool done = false;
    int dpi = 96;
};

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

// "Segoe UI" at px pixels of character height at 96 dpi, scaled to dpi.
HFONT create_ui_font(int dpi, int px, int weight);

LRESULT CALLBACK dialog_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Paints one button into a device context during WM_PAINT.
void draw_dialog_button(HDC dc, const dialog_state& state, const RECT& rect,
                        const std::wstring& label, bool primary, bool hovered);
