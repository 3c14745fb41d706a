// Small Win32 helpers shared by the subsystems: paths the system reports,
// text conversion and owners that release handles on every path.
#pragma once

#include <windows.h>

#include <string>

// The folder for temporary files, with its trailing backslash, or "" when the
// system reports none or one that does not fit MAX_PATH.
std::string temp_folder_path();

// The executable's full path, or "" when it cannot be had whole (a path that
// does not fit MAX_PATH is never used truncated).
std::string module_file_path();

// UTF-8 (up to its first NUL) to UTF-16; invalid sequences become U+FFFD.
std::wstring utf8_to_wide(const std::string& text);

// Owner of a kernel handle; both NULL and INVALID_HANDLE_VALUE mean none.
class scoped_handle {
public:
    explicit scoped_handle(HANDLE h = nullptr) : h_(h) {}
    ~scoped_handle() { if (valid()) CloseHandle(h_); }
    scoped_handle(const scoped_handle&) = delete;
    scoped_handle& operator=(const scoped_handle&) = delete;
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
private:
    HANDLE h_;
};

// Owner of a GDI object (font, brush, pen, region).
class scoped_gdi_object {
public:
    explicit scoped_gdi_object(HGDIOBJ o = nullptr) : o_(o) {}
    ~scoped_gdi_object() { if (o_) DeleteObject(o_); }
    scoped_gdi_object(const scoped_gdi_object&) = delete;
    scoped_gdi_object& operator=(const scoped_gdi_object&) = delete;
    HGDIOBJ get() const { return o_; }
private:
    HGDIOBJ o_;
};

// Selects an object into a device context and puts the previous one back.
class scoped_select {
public:
    scoped_select(HDC dc, HGDIOBJ o) : dc_(dc), old_(SelectObject(dc, o)) {}
    ~scoped_select() { if (old_) SelectObject(dc_, old_); }
    scoped_select(const scoped_select&) = delete;
    scoped_select& operator=(const scoped_select&) = delete;
private:
    HDC dc_;
    HGDIOBJ old_;
};

// A device context of the whole screen.
class scoped_screen_dc {
public:
    scoped_screen_dc() : dc_(GetDC(nullptr)) {}
    ~scoped_screen_dc() { if (dc_) ReleaseDC(nullptr, dc_); }
    scoped_screen_dc(const scoped_screen_dc&) = delete;
    scoped_screen_dc& operator=(const scoped_screen_dc&) = delete;
    HDC get() const { return dc_; }
private:
    HDC dc_;
};
