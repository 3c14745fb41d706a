// One watcher pass's read of the hand-off file, on real files in a folder of
// the test's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "handoff.h"

namespace {

class take_handoff_word_test : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder_ = std::string(temp) + "zumira-watch-test-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(folder_.c_str(), nullptr);
        path_ = folder_ + "zumira-app-handoff.txt";
    }
    void TearDown() override {
        for (const std::string& name : {path_, path_ + ".taken", path_ + ".new"}) {
            SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(name.c_str());
        }
        RemoveDirectoryA(folder_.c_str());
    }

    static void write(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    }
    static bool exists(const std::string& name) {
        return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    static std::string read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // As a second instance hands off: a complete file renamed over the final name.
    void hand_off(const std::string& bytes) {
        write(path_ + ".new", bytes);
        MoveFileExA((path_ + ".new").c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
    }

    std::string folder_;
    std::string path_;
};

TEST_F(take_handoff_word_test, gives_the_first_word_and_deletes_the_file_unless_the_word_is_empty) {
    const std::string code128(128, 'q');
    const struct {
        const char* what;
        std::string content;
        std::string word;  // "" when the file must stay as it was
    } cases[] = {
        {"a code alone", "Abc-123_xyz", "Abc-123_xyz"},
        {"white space around", "  \tCode1\r\n", "Code1"},
        {"all six blanks of the C locale", " \t\n\v\f\rVt-Ff\v\f", "Vt-Ff"},
        {"two words", "First Second", "First"},
        {"128 bytes", code128, code128},
        {"an invalid word is read too", "ab.c'd\xC3\xA9", "ab.c'd\xC3\xA9"},
        {"a byte-order mark is part of the word", "\xEF\xBB\xBF" "Code", "\xEF\xBB\xBF" "Code"},
        {"a NUL is part of the word", std::string("ab\0cd", 5), std::string("ab\0cd", 5)},
        {"text mode: Ctrl-Z ends the file", "abc\x1A" "def", "abc"},
        {"empty", "", ""},
        {"blanks and line ends only", " \r\n \n\t", ""},
    };
    for (const auto& c : cases) {
        write(path_, c.content);
        EXPECT_EQ(take_handoff_word(path_), c.word) << c.what;
        EXPECT_EQ(exists(path_), c.word.empty()) << c.what;
        if (c.word.empty()) {
            EXPECT_EQ(read(path_), c.content) << c.what;
        }
        EXPECT_FALSE(exists(path_ + ".taken")) << c.what;
    }
}

TEST_F(take_handoff_word_test, a_long_word_is_never_taken_for_a_code) {
    write(path_, std::string(100000, 'a') + " Short");
    EXPECT_FALSE(is_valid_auth_code(take_handoff_word(path_)));
    EXPECT_FALSE(exists(path_));
}

TEST_F(take_handoff_word_test, no_file_or_no_path_gives_nothing) {
    EXPECT_EQ(take_handoff_word(path_), "");
    EXPECT_EQ(take_handoff_word(""), "");
    EXPECT_FALSE(exists(path_));
}

TEST_F(take_handoff_word_test, a_newer_hand_off_renamed_into_place_after_the_read_waits_for_the_next_pass) {
    write(path_, "OlderCode");
    EXPECT_EQ(take_handoff_word(path_, [&] { hand_off("NewerCode"); }), "OlderCode");
    EXPECT_EQ(read(path_), "NewerCode");
    EXPECT_EQ(take_handoff_word(path_), "NewerCode");
    EXPECT_FALSE(exists(path_));
    EXPECT_FALSE(exists(path_ + ".taken"));
}

TEST_F(take_handoff_word_test, an_empty_file_is_left_alone_and_a_writer_may_replace_it) {
    write(path_, "");
    EXPECT_EQ(take_handoff_word(path_), "");
    EXPECT_EQ(take_handoff_word(path_), "");
    EXPECT_TRUE(exists(path_));
    hand_off("Fresh");
    EXPECT_EQ(take_handoff_word(path_), "Fresh");
    EXPECT_FALSE(exists(path_));
}

TEST_F(take_handoff_word_test, a_file_that_cannot_be_deleted_is_read_again_on_every_pass) {
    write(path_, "Sticky");
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_READONLY);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(take_handoff_word(path_), "Sticky") << pass;
        EXPECT_EQ(read(path_), "Sticky") << pass;
    }
    EXPECT_FALSE(exists(path_ + ".taken"));
}

}  // namespace
