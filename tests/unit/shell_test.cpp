#include <gtest/gtest.h>

#include <string>

#include "shell.h"

namespace {

struct request_case {
    const char* what;
    std::string request;
    std::string url;  // "" when nothing may be opened
};

TEST(openable_url, takes_element_0_when_it_is_an_https_url_of_at_most_4096_bytes) {
    const std::string at_bound = "https://" + std::string(4088, 'a');
    const std::string two_byte_at_bound = "https://\xC3\xA9" + std::string(4086, 'a');
    const request_case cases[] = {
        {"plain", R"(["https://zumira.example/p?q=1#f"])", "https://zumira.example/p?q=1#f"},
        {"bare prefix", R"(["https://"])", "https://"},
        {"4096 bytes", "[\"" + at_bound + "\"]", at_bound},
        {"4097 bytes", "[\"" + at_bound + "a\"]", ""},
        {"4096 bytes, one character of two", "[\"" + two_byte_at_bound + "\"]", two_byte_at_bound},
        {"4096 characters, one of two bytes", "[\"" + two_byte_at_bound + "a\"]", ""},
        {"escaped slashes", R"(["https:\/\/a.example\/"])", "https://a.example/"},
        {"escaped prefix letters", R"(["\u0068ttps://a.example/"])", "https://a.example/"},
        {"UTF-8 kept as bytes", "[\"https://\xE4\xBE\x8B.example/\xF0\x9F\x98\x80\"]",
         "https://\xE4\xBE\x8B.example/\xF0\x9F\x98\x80"},
        {"surrogate pair escape", R"(["https://a.example/\ud83d\ude00"])", "https://a.example/\xF0\x9F\x98\x80"},
        {"escaped NUL counts", R"(["https://a.example/\u0000b"])", std::string("https://a.example/\0b", 20)},
        {"white space around", " \t\r\n[\"https://a.example/\"]\n\t\r ", "https://a.example/"},
        {"white space inside", "[ \"https://a.example/\" , 1 ]", "https://a.example/"},
        {"further elements", R"(["https://a.example/",null,{"x":[1]},"https://b.example/"])", "https://a.example/"},
        {"http", R"(["http://a.example/"])", ""},
        {"capital scheme", R"(["HTTPS://a.example/"])", ""},
        {"one capital letter", R"(["httpS://a.example/"])", ""},
        {"blank before", R"([" https://a.example/"])", ""},
        {"percent-encoded prefix", R"(["https%3A//a.example/"])", ""},
        {"seven bytes", R"(["https:/"])", ""},
        {"empty string", R"([""])", ""},
        {"URL second", R"([null,"https://a.example/"])", ""},
        {"empty array", "[]", ""},
        {"null", "[null]", ""},
        {"number", "[1]", ""},
        {"boolean", "[false]", ""},
        {"object", R"([{"url":"https://a.example/"}])", ""},
        {"nested array", R"([["https://a.example/"]])", ""},
        {"top-level string", R"("https://a.example/")", ""},
        {"top-level object", R"({"0":"https://a.example/"})", ""},
        {"empty text", "", ""},
        {"only white space", " \n", ""},
        {"not JSON", "https://a.example/", ""},
        {"single quotes", "['https://a.example/']", ""},
        {"trailing comma", R"(["https://a.example/",])", ""},
        {"unterminated", R"(["https://a.example/")", ""},
        {"block comment", R"(/**/["https://a.example/"])", ""},
        {"line comment", "[\"https://a.example/\"] // c", ""},
        {"two values", R"(["https://a.example/"]["https://b.example/"])", ""},
        {"text after", R"(["https://a.example/"]x)", ""},
        {"ill-formed UTF-8", "[\"https://a.example/\xFF\"]", ""},
        {"overlong UTF-8", "[\"https://a.example/\xC0\xAF\"]", ""},
        {"unpaired surrogate", R"(["https://a.example/\ud800"])", ""},
        {"raw line feed in the string", "[\"https://a.example/\n\"]", ""},
        {"bad escape", R"(["https://a.example/\x41"])", ""},
    };
    for (const request_case& c : cases) EXPECT_EQ(openable_url(c.request), c.url) << c.what;
}

}  // namespace
