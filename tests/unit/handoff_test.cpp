#include <gtest/gtest.h>

#include "handoff.h"

namespace {

struct auth_case {
    const char* url;
    const char* code;  // "" when no code is accepted
};

TEST(auth_code_from_url, follows_the_prefix_strip_and_acceptance_rules) {
    const std::string letters128(128, 'a');
    const std::string letters129(129, 'a');
    const std::string prefix = "zumira-app://auth?code=";
    const auth_case cases[] = {
        {"", ""},
        {"zumira-app://auth?code=", ""},
        {"zumira-app://auth?code=abc", "abc"},
        {"zumira-app://auth?code=A-z_09", "A-z_09"},
        {"zumira-app://auth?code=abc/", "abc"},
        {"zumira-app://auth?code=abc/ \r\n/", "abc"},
        {"zumira-app://auth?code=abc\t", ""},
        {"zumira-app://auth?code=// //", ""},
        {"zumira-app://auth?code=ab c", ""},
        {"zumira-app://auth?code=ab%20c", ""},
        {"zumira-app://auth?code=ab+c", ""},
        {"zumira-app://auth?code=abc&state=x", ""},
        {"zumira-app://auth?code=ab=c", ""},
        {"zumira-app://auth?code=ab#c", ""},
        {"zumira-app://auth?code=/abc", ""},
        {"zumira-app://auth?code= abc", ""},
        {"zumira-app://auth?code=ab\xC3\xA9", ""},
        {"zumira-app://auth?code=ab\x80", ""},
        {"zumira-app://auth?code=ab.c", ""},
        {"zumira-app://auth?code=ab'c", ""},
        {"Zumira-app://auth?code=abc", ""},
        {"zumira-app://AUTH?code=abc", ""},
        {"zumira-app://auth?CODE=abc", ""},
        {"zumira-app:/auth?code=abc", ""},
        {"zumira-app://login?code=abc", ""},
        {" zumira-app://auth?code=abc", ""},
        {"xzumira-app://auth?code=abc", ""},
        {"zumira-app://auth?code", ""},
    };
    for (const auth_case& c : cases) EXPECT_EQ(auth_code_from_url(c.url), c.code) << "url: " << c.url;
    EXPECT_EQ(auth_code_from_url(prefix + letters128), letters128);
    EXPECT_EQ(auth_code_from_url(prefix + letters128 + "/"), letters128);
    EXPECT_EQ(auth_code_from_url(prefix + letters129), "");
    EXPECT_EQ(auth_code_from_url(prefix + std::string("ab\0c", 4)), "");
}

TEST(is_valid_auth_code, admits_exactly_ascii_letters_digits_dash_underscore) {
    EXPECT_FALSE(is_valid_auth_code(""));
    EXPECT_TRUE(is_valid_auth_code(std::string(128, 'Z')));
    EXPECT_FALSE(is_valid_auth_code(std::string(129, 'Z')));
    EXPECT_FALSE(is_valid_auth_code("abc/"));  // nothing is stripped here
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool allowed = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                             b == '-' || b == '_';
        EXPECT_EQ(is_valid_auth_code(std::string(1, c)), allowed) << "byte " << b;
        EXPECT_EQ(is_valid_auth_code("ab" + std::string(1, c) + "cd"), allowed) << "byte " << b;
    }
}

TEST(auth_event_script, puts_the_code_between_the_fixed_pieces) {
    EXPECT_EQ(auth_event_script("abc-1_Z"),
              "window.dispatchEvent(new CustomEvent('zumira:desktop-auth',{detail:'abc-1_Z'}))");
}

}  // namespace
