// Version reading and comparison, and the prompt's message.
#include <gtest/gtest.h>

#include <string>

#include "updater.h"

namespace {

TEST(updater, app_version_is_the_one_quoted_in_the_prompt) {
    EXPECT_STREQ(app_version, "0.6.3");
}

struct parse_case {
    const char* text;
    version_parts parts;
};

TEST(updater, parse_version_reads_three_numbers_as_atoi_reads_each_piece) {
    const parse_case cases[] = {
        {"1.2.3", {1, 2, 3}},
        {"0.6.3", {0, 6, 3}},
        {"1.2", {1, 2, 0}},
        {"1..2", {1, 0, 2}},
        {"1.2.", {1, 2, 0}},
        {"", {0, 0, 0}},
        {".", {0, 0, 0}},
        {"1.2.3.4", {1, 2, 3}},
        {"1.02", {1, 2, 0}},
        {"10-beta.1", {10, 1, 0}},
        {"1.2.3-rc1", {1, 2, 3}},
        {"v1.0", {0, 0, 0}},
        {" 2", {2, 0, 0}},
        {"1 .2", {1, 2, 0}},
        {"-1", {-1, 0, 0}},
        {"+4.5", {4, 5, 0}},
        {"0x10.1", {0, 1, 0}},
        // Beyond what the worked table shows.
        {"\t\n\v\f\r7.8", {7, 8, 0}},
        {"+-3.4", {0, 4, 0}},
        {"1. 2.\t3", {1, 2, 3}},
        {"..5", {0, 0, 5}},
        {"1.2.3.", {1, 2, 3}},
        // atoi leaves overflow undefined; a huge piece stays huge.
        {"2147483647.2147483648.99999999999999999999", {2147483647, 2147483647, 2147483647}},
        {"-2147483648.-2147483649", {-2147483647 - 1, -2147483647 - 1, 0}},
    };
    for (const parse_case& c : cases) {
        EXPECT_EQ(parse_version(c.text), c.parts) << "text: \"" << c.text << "\"";
    }
}

TEST(updater, parse_version_keeps_an_embedded_nul_inside_its_piece) {
    // The NUL ends the digits of its piece as any non-digit does; the next
    // dot still starts a new piece.
    EXPECT_EQ(parse_version(std::string("4\0" "9.5", 5)), (version_parts{4, 5, 0}));
}

struct compare_case {
    const char* a;
    const char* b;
    int result;
};

TEST(updater, compare_versions_decides_by_the_first_differing_number) {
    const compare_case cases[] = {
        {app_version, "0.6.4", -1},
        {app_version, "0.7", -1},
        {app_version, "0.10.0", -1},
        {app_version, "1", -1},
        {app_version, "1.0.0-beta", -1},
        {app_version, "0.6.3", 0},
        {app_version, "0.6.3.1", 0},
        {app_version, "0.6.3-hotfix", 0},
        {app_version, "0.6.2", 1},
        {app_version, "0.6", 1},
        {app_version, "", 1},
        {app_version, "v1.0.0", 1},
        {app_version, "v2.0.0", 1},
        {app_version, "-1.0.0", 1},
        // Signed, and the first difference wins over later ones.
        {"1.0.0", "0.99.99", 1},
        {"-1.5.0", "0.0.0", -1},
        {"0.6.3", "0.6.99999999999", -1},
        {"99999999999.0.0", "2147483647.0.0", 0},
    };
    for (const compare_case& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.result) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_versions(c.b, c.a), -c.result) << c.b << " vs " << c.a;
    }
}

struct message_case {
    const char* minimum;
    const char* notes;
    bool required;
    const char* message;
};

TEST(updater, update_message_follows_the_worked_examples) {
    const message_case cases[] = {
        {"", "", false, "Version 0.7.0 is ready. You have 0.6.3."},
        {"0.6.0", "Faster start", false, "Version 0.7.0 is ready. You have 0.6.3.\n\nFaster start"},
        {"0.7.0", "", true,
         "Version 0.7.0 is ready. You have 0.6.3.\n\n"
         "This update is required. Zumira will update and restart."},
        {"0.6.5", "Faster start", true,
         "Version 0.7.0 is ready. You have 0.6.3.\n\nFaster start\n\n"
         "This update is required. Zumira will update and restart."},
        // Notes pass unchanged: their own line feeds, blanks and CRs included.
        {"", " a\nb\r\n ", false, "Version 0.7.0 is ready. You have 0.6.3.\n\n a\nb\r\n "},
    };
    for (const message_case& c : cases) {
        release_info info;
        info.latest = "0.7.0";
        info.minimum = c.minimum;
        info.notes = c.notes;
        EXPECT_EQ(update_message(info, c.required), c.message) << "notes: " << c.notes;
    }
}

TEST(updater, update_message_quotes_latest_unchanged) {
    release_info info;
    info.latest = " 1.0.0-\xc3\xa9\n";
    EXPECT_EQ(update_message(info, false), "Version  1.0.0-\xc3\xa9\n is ready. You have 0.6.3.");
}

}  // namespace
