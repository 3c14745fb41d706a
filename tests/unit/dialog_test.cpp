#include <gtest/gtest.h>

#include <string>

#include "dialog.h"
#include "platform.h"

namespace {

struct layout_case {
    int dpi;
    int measured_height;
    RECT work_area;
    int width, height, x, y;
    RECT primary, secondary;
};

void expect_rect(const RECT& actual, const RECT& expected, const char* what) {
    EXPECT_EQ(actual.left, expected.left) << what;
    EXPECT_EQ(actual.top, expected.top) << what;
    EXPECT_EQ(actual.right, expected.right) << what;
    EXPECT_EQ(actual.bottom, expected.bottom) << what;
}

TEST(layout_dialog, scales_each_length_caps_the_message_and_centres_with_truncation) {
    const RECT full_hd = {0, 0, 1920, 1040};
    const layout_case cases[] = {
        // 96 dpi: every length as written.
        {96, 0, full_hd, 460, 148, 730, 446, {302, 84, 432, 124}, {182, 84, 292, 124}},
        {96, 57, full_hd, 460, 205, 730, 417, {302, 141, 432, 181}, {182, 141, 292, 181}},
        {96, 219, full_hd, 460, 367, 730, 336, {302, 303, 432, 343}, {182, 303, 292, 343}},
        {96, 220, full_hd, 460, 368, 730, 336, {302, 304, 432, 344}, {182, 304, 292, 344}},
        {96, 400, full_hd, 460, 368, 730, 336, {302, 304, 432, 344}, {182, 304, 292, 344}},
        // 120 dpi: sums of scaled lengths, e.g. 377 - 13 - 138 = 226, not 377 - s(120) = 227.
        {120, 0, full_hd, 575, 186, 672, 427, {377, 106, 540, 156}, {226, 106, 364, 156}},
        {120, 275, full_hd, 575, 461, 672, 289, {377, 381, 540, 431}, {226, 381, 364, 431}},
        {120, 400, full_hd, 575, 461, 672, 289, {377, 381, 540, 431}, {226, 381, 364, 431}},
        // 144 dpi.
        {144, 0, full_hd, 690, 222, 615, 409, {453, 126, 648, 186}, {273, 126, 438, 186}},
        {144, 1000, full_hd, 690, 552, 615, 244, {453, 456, 648, 516}, {273, 456, 438, 516}},
        // Centring on work areas that are offset, negative or too small:
        // -1 / 2 and -3 / 2 truncate to 0 and -1, not to -1 and -2.
        {96, 0, {0, 0, 459, 1040}, 460, 148, 0, 446, {302, 84, 432, 124}, {182, 84, 292, 124}},
        {96, 0, {0, 0, 457, 145}, 460, 148, -1, -1, {302, 84, 432, 124}, {182, 84, 292, 124}},
        {96, 0, {100, 50, 559, 198}, 460, 148, 100, 50, {302, 84, 432, 124}, {182, 84, 292, 124}},
        {96, 0, {-1920, -200, 0, 840}, 460, 148, -1190, 246, {302, 84, 432, 124}, {182, 84, 292, 124}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE("dpi " + std::to_string(c.dpi) + ", measured height " + std::to_string(c.measured_height) +
                     ", work area left " + std::to_string(c.work_area.left) + " right " +
                     std::to_string(c.work_area.right));
        const dialog_layout layout = layout_dialog(c.dpi, c.measured_height, c.work_area);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.x, c.x);
        EXPECT_EQ(layout.y, c.y);
        expect_rect(layout.primary_rect, c.primary, "primary");
        expect_rect(layout.secondary_rect, c.secondary, "secondary");
    }
}

struct font_case {
    int dpi, px, weight;
    LONG height;
};

TEST(create_ui_font, asks_for_segoe_ui_at_the_scaled_character_height) {
    const font_case cases[] = {
        {96, 20, 600, -20}, {96, 14, 400, -14},  {96, 14, 600, -14},
        {120, 20, 600, -25}, {120, 14, 400, -18}, {120, 14, 600, -18},  // 17.5 rounds up
        {144, 20, 600, -30}, {144, 14, 400, -21},
    };
    for (const font_case& c : cases) {
        SCOPED_TRACE("dpi " + std::to_string(c.dpi) + ", px " + std::to_string(c.px));
        scoped_gdi_object font(create_ui_font(c.dpi, c.px, c.weight));
        ASSERT_NE(font.get(), nullptr);
        LOGFONTW lf = {};
        ASSERT_EQ(GetObjectW(font.get(), sizeof lf, &lf), static_cast<int>(sizeof lf));
        EXPECT_EQ(lf.lfHeight, c.height);
        EXPECT_EQ(lf.lfWidth, 0);
        EXPECT_EQ(lf.lfWeight, c.weight);
        EXPECT_FALSE(lf.lfItalic || lf.lfUnderline || lf.lfStrikeOut);
        EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
        EXPECT_EQ(lf.lfQuality, CLEARTYPE_QUALITY);
        EXPECT_EQ(lf.lfPitchAndFamily, DEFAULT_PITCH | FF_DONTCARE);
        EXPECT_EQ(std::wstring(lf.lfFaceName), L"Segoe UI");
    }
}

struct wide_case {
    std::string utf8;
    std::wstring wide;
};

// The dialog's texts: read up to the first NUL, invalid bytes replaced.
TEST(utf8_to_wide, stops_at_the_first_nul_and_replaces_invalid_bytes) {
    const wide_case cases[] = {
        {"", L""},
        {std::string("\0x", 2), L""},
        {std::string("ab\0cd", 5), L"ab"},
        {"Update &available", L"Update &available"},
        {"caf\xC3\xA9 \xE2\x82\xAC", L"caf\u00E9 \u20AC"},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
        {"a\xFF" "b", L"a\uFFFDb"},
        {"\xC3", L"\uFFFD"},
    };
    for (const wide_case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8_to_wide(c.utf8), c.wide);
    }
}

}  // namespace
