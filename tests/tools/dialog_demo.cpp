// Shows message dialogs with the texts given on the command line and prints
// whether the primary button was chosen, one line per dialog.
//
//   dialog_demo [options] <title> <message> <primary> <secondary>
//
//   --hex         the four texts are hex-encoded bytes (Wine passes command
//                 lines through the ANSI code page, so raw bytes such as
//                 invalid UTF-8 or a leading NUL need this)
//   --quit-first  post WM_QUIT before the dialog, then also print
//                 "quit left" or "quit consumed"
//   --twice       show the same dialog twice in this process
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dialog.h"

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool from_hex(const char* hex, std::string& out) {
    out.clear();
    size_t n = strlen(hex);
    if (n % 2) return false;
    for (size_t i = 0; i < n; i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool hex = false, quit_first = false, twice = false;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--hex") == 0) hex = true;
        else if (strcmp(argv[i], "--quit-first") == 0) quit_first = true;
        else if (strcmp(argv[i], "--twice") == 0) twice = true;
        else return 2;
    }
    if (argc - i != 4) return 2;
    std::string texts[4];
    for (int k = 0; k < 4; ++k) {
        if (!hex) texts[k] = argv[i + k];
        else if (!from_hex(argv[i + k], texts[k])) return 2;
    }

    if (quit_first) PostQuitMessage(0);
    for (int run = 0; run < (twice ? 2 : 1); ++run) {
        bool chosen = show_dialog(texts[0], texts[1], texts[2], texts[3]);
        printf("%s\n", chosen ? "true" : "false");
        fflush(stdout);
    }
    if (quit_first) {
        MSG msg;
        bool left = PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
        printf("%s\n", left ? "quit left" : "quit consumed");
    }
    return 0;
}
