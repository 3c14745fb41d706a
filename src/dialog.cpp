#include "dialog.h"

#include <windowsx.h>

#include <algorithm>

#include "names.h"
#include "platform.h"

namespace {

// Lengths at 96 dpi; each is scaled on its own where it is used, so sums of
// scaled values may differ from a scaled sum by a pixel.
constexpr int dialog_width = 460;
constexpr int dialog_margin = 28;
constexpr int title_top = 24;
constexpr int title_bottom = 56;
constexpr int message_top = 62;
constexpr int message_max_height = 220;
constexpr int message_button_gap = 22;
constexpr int message_bottom_inset = 14;
constexpr int button_height = 40;
constexpr int primary_button_width = 130;
constexpr int secondary_button_width = 110;
constexpr int button_gap = 10;
constexpr int dialog_bottom_margin = 24;
constexpr int dialog_corner = 16;
constexpr int button_corner = 10;

constexpr COLORREF window_fill = RGB(10, 10, 11);
constexpr COLORREF window_border = RGB(39, 39, 42);
constexpr COLORREF heading_text = RGB(237, 237, 237);
constexpr COLORREF message_text = RGB(161, 161, 170);
constexpr COLORREF primary_fill = RGB(124, 58, 237);
constexpr COLORREF primary_fill_hovered = RGB(139, 92, 246);
constexpr COLORREF primary_label_text = RGB(255, 255, 255);
constexpr COLORREF secondary_fill = RGB(20, 20, 23);
constexpr COLORREF secondary_fill_hovered = RGB(30, 30, 34);
constexpr COLORREF secondary_border = RGB(52, 52, 58);
constexpr COLORREF secondary_border_hovered = RGB(82, 82, 91);
constexpr COLORREF secondary_label_text = RGB(237, 237, 237);

constexpr char class_name[] = "ZumiraDialog";

bool class_registration_attempted = false;

int scaled(int v, int dpi) { return MulDiv(v, dpi, 96); }

// A filled, outlined rounded rectangle; the brush and pen are gone after.
void draw_round_rect(HDC dc, const RECT& rect, COLORREF fill, COLORREF border, int corner) {
    scoped_gdi_object brush(CreateSolidBrush(fill));
    scoped_gdi_object pen(CreatePen(PS_SOLID, 1, border));
    scoped_select use_brush(dc, brush.get());
    scoped_select use_pen(dc, pen.get());
    RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, corner, corner);
}

void register_dialog_class(HINSTANCE instance) {
    if (class_registration_attempted) return;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = dialog_wnd_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = class_name;
    RegisterClassA(&wc);
    // Not retried: a failure shows up as no window, and the call returns false.
    class_registration_attempted = true;
}

int screen_dpi() {
    scoped_screen_dc screen;
    return GetDeviceCaps(screen.get(), LOGPIXELSX);
}

// The message's wrapped height at the width it is drawn with.
int measure_message(const dialog_state& state, int width) {
    scoped_screen_dc screen;
    scoped_select font(screen.get(), state.body_font);
    RECT r = {0, 0, width - 2 * scaled(dialog_margin, state.dpi), 0};
    DrawTextW(screen.get(), state.message.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    return r.bottom;
}

void run_modal_loop(const dialog_state& state) {
    MSG msg;
    // done is tested before each wait, so the loop ends right after the
    // message that set it; WM_QUIT (0) and failure (-1) end it too.
    while (!state.done) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Creates, shows and runs the window; destroys it before returning.
void run_dialog_window(dialog_state& state, HINSTANCE instance) {
    const int dpi = state.dpi;
    const int measured_height = measure_message(state, scaled(dialog_width, dpi));
    RECT work_area = {0, 0, 0, 0};  // the primary monitor's
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work_area, 0);
    const dialog_layout layout = layout_dialog(dpi, measured_height, work_area);
    state.primary_rect = layout.primary_rect;
    state.secondary_rect = layout.secondary_rect;

    // The window text is the program's title, whatever the heading: a second
    // instance finds an open dialog by it.
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, class_name, app_title, WS_POPUP,
                                  layout.x, layout.y, layout.width, layout.height, nullptr, nullptr,
                                  instance, nullptr);
    if (!window) return;
    // Attached while the window is hidden: nothing the procedure handles
    // has arrived yet.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    // The region belongs to the window once set.
    SetWindowRgn(window,
                 CreateRoundRectRgn(0, 0, layout.width + 1, layout.height + 1, scaled(dialog_corner, dpi),
                                    scaled(dialog_corner, dpi)),
                 TRUE);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(window);  // Enter and Esc reach the procedure

    run_modal_loop(state);
    DestroyWindow(window);
}

dialog_state* state_of(HWND window) {
    return reinterpret_cast<dialog_state*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

bool has_secondary(const dialog_state& state) { return !state.secondary_label.empty(); }

POINT point_of(LPARAM lparam) { return POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}; }

void invalidate(HWND window) { InvalidateRect(window, nullptr, FALSE); }

void paint(HWND window, const dialog_state& state) {
    const int dpi = state.dpi;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    const int r = client.right;
    draw_round_rect(dc, client, window_fill, window_border, scaled(dialog_corner, dpi));
    SetBkMode(dc, TRANSPARENT);

    // The fonts are the record's and outlive this paint's device context,
    // which EndPaint gives back with whatever is selected into it.
    SelectObject(dc, state.title_font);
    SetTextColor(dc, heading_text);
    RECT heading = {scaled(dialog_margin, dpi), scaled(title_top, dpi), r - scaled(dialog_margin, dpi),
                    scaled(title_bottom, dpi)};
    DrawTextW(dc, state.title.c_str(), -1, &heading, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);

    SelectObject(dc, state.body_font);
    SetTextColor(dc, message_text);
    RECT body = {scaled(dialog_margin, dpi), scaled(message_top, dpi), r - scaled(dialog_margin, dpi),
                 state.primary_rect.top - scaled(message_bottom_inset, dpi)};
    DrawTextW(dc, state.message.c_str(), -1, &body, DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);

    draw_dialog_button(dc, state, state.primary_rect, state.primary_label, true, state.hover == 1);
    if (has_secondary(state))
        draw_dialog_button(dc, state, state.secondary_rect, state.secondary_label, false, state.hover == 2);
    EndPaint(window, &ps);
}

LRESULT hit_test(HWND window, const dialog_state& state, WPARAM wparam, LPARAM lparam) {
    LRESULT hit = DefWindowProcA(window, WM_NCHITTEST, wparam, lparam);
    if (hit != HTCLIENT) return hit;
    // Signed: left of or above the primary monitor the coordinates are negative.
    POINT p = point_of(lparam);
    ScreenToClient(window, &p);
    // The secondary area counts even without its button, so the blank space
    // of a one-button dialog does not drag the window.
    if (PtInRect(&state.primary_rect, p) || PtInRect(&state.secondary_rect, p)) return HTCLIENT;
    return HTCAPTION;
}

void track_hover(HWND window, dialog_state& state, LPARAM lparam) {
    const POINT p = point_of(lparam);
    int hover = 0;
    if (PtInRect(&state.primary_rect, p))
        hover = 1;
    else if (has_secondary(state) && PtInRect(&state.secondary_rect, p))
        hover = 2;
    if (state.hover != hover) {
        state.hover = hover;
        invalidate(window);
    }
    SetCursor(LoadCursorA(nullptr, hover ? IDC_HAND : IDC_ARROW));
    // Leaving for the dragging area counts as leaving the client area.
    TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, window, 0};
    TrackMouseEvent(&track);
}

void choose_primary(dialog_state& state) {
    state.result = true;
    state.done = true;
}

void choose_by_release(dialog_state& state, LPARAM lparam) {
    const POINT p = point_of(lparam);
    if (PtInRect(&state.primary_rect, p)) {
        choose_primary(state);
    } else if (has_secondary(state) && PtInRect(&state.secondary_rect, p)) {
        state.done = true;
    }
}

// The secondary choice; a one-button dialog ends only through its button.
void close_request(dialog_state& state) {
    if (has_secondary(state)) state.done = true;
}

LRESULT handle_message(HWND window, dialog_state& state, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT:
        paint(window, state);
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the paint covers the whole window
    case WM_NCHITTEST:
        return hit_test(window, state, wparam, lparam);
    case WM_MOUSEMOVE:
        track_hover(window, state, lparam);
        return 0;
    case WM_MOUSELEAVE:
        state.hover = 0;
        invalidate(window);
        return 0;
    case WM_LBUTTONUP:
        choose_by_release(state, lparam);
        return 0;
    case WM_KEYDOWN:
        if (wparam == VK_RETURN)
            choose_primary(state);
        else if (wparam == VK_ESCAPE)
            close_request(state);
        return 0;
    case WM_CLOSE:
        close_request(state);  // the window is destroyed by show_dialog, never here
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

}  // namespace

dialog_layout layout_dialog(int dpi, int measured_height, const RECT& work_area) {
    dialog_layout layout;
    layout.width = scaled(dialog_width, dpi);
    const int buttons_top =
        scaled(message_top, dpi) + std::min(measured_height, scaled(message_max_height, dpi)) +
        scaled(message_button_gap, dpi);
    const int buttons_bottom = buttons_top + scaled(button_height, dpi);
    layout.height = buttons_bottom + scaled(dialog_bottom_margin, dpi);
    const int primary_right = layout.width - scaled(dialog_margin, dpi);
    const int primary_left = primary_right - scaled(primary_button_width, dpi);
    layout.primary_rect = {primary_left, buttons_top, primary_right, buttons_bottom};
    const int secondary_right = primary_left - scaled(button_gap, dpi);
    layout.secondary_rect = {secondary_right - scaled(secondary_button_width, dpi), buttons_top,
                             secondary_right, buttons_bottom};
    // Signed division truncates toward zero: a work area one pixel too
    // narrow still puts the window at its left edge.
    layout.x = work_area.left + (work_area.right - work_area.left - layout.width) / 2;
    layout.y = work_area.top + (work_area.bottom - work_area.top - layout.height) / 2;
    return layout;
}

HFONT create_ui_font(int dpi, int px, int weight) {
    return CreateFontW(-scaled(px, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       L"Segoe UI");
}

void draw_dialog_button(HDC dc, const dialog_state& state, const RECT& rect, const std::wstring& label,
                        bool primary, bool hovered) {
    COLORREF fill, border;
    if (primary) {
        fill = border = hovered ? primary_fill_hovered : primary_fill;
    } else {
        fill = hovered ? secondary_fill_hovered : secondary_fill;
        border = hovered ? secondary_border_hovered : secondary_border;
    }
    draw_round_rect(dc, rect, fill, border, scaled(button_corner, state.dpi));
    SetTextColor(dc, primary ? primary_label_text : secondary_label_text);
    SelectObject(dc, state.button_font);
    RECT text = rect;
    DrawTextW(dc, label.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

LRESULT CALLBACK dialog_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Nothing may unwind into the system's code that called us.
    try {
        dialog_state* state = state_of(window);
        // Messages sent while the window is created, before the record is
        // attached, go to default handling.
        if (!state) return DefWindowProcA(window, message, wparam, lparam);
        return handle_message(window, *state, message, wparam, lparam);
    } catch (...) {
        return 0;
    }
}

bool show_dialog(const std::string& title, const std::string& message, const std::string& primary_label,
                 const std::string& secondary_label) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    register_dialog_class(instance);

    dialog_state state;
    state.title = utf8_to_wide(title);
    state.message = utf8_to_wide(message);
    state.primary_label = utf8_to_wide(primary_label);
    state.secondary_label = utf8_to_wide(secondary_label);
    state.dpi = screen_dpi();

    // Nothing between here and the deletes can throw, so this is the one
    // clean-up path for the fonts.
    state.title_font = create_ui_font(state.dpi, 20, 600);
    state.body_font = create_ui_font(state.dpi, 14, 400);
    state.button_font = create_ui_font(state.dpi, 14, 600);
    run_dialog_window(state, instance);
    DeleteObject(state.title_font);
    DeleteObject(state.body_font);
    DeleteObject(state.button_font);
    return state.result;
}
