// A JSON string literal of 8-bit text, for the test helpers' one-line
// reports: quotes, backslashes and control bytes escaped, UTF-8 passed on.
#pragma once

#include <cstdio>
#include <string>

inline std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
