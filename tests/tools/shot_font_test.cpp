// shot_font_test.cpp: PSF 1 and PSF 2 console fonts: decoding, the Unicode table, glyph
// look-up and its fallbacks, and the Debian font the pictures are drawn with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/psf_font.hpp"
#include "platform/host/host.hpp"

namespace {

void put_u16(std::vector<uint8_t>* bytes, uint16_t value) {
    bytes->push_back(static_cast<uint8_t>(value));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>* bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes->push_back(static_cast<uint8_t>(value >> shift));
}

// A PSF 1 font of 256 glyphs, 4 rows high; glyph g's rows all hold the byte g. With a
// table, glyph 0 draws "A" and U+2592 (and a sequence that must be ignored), glyph 1 "B",
// every other glyph nothing.
std::vector<uint8_t> psf1_font(bool with_table) {
    std::vector<uint8_t> bytes = {0x36, 0x04, static_cast<uint8_t>(with_table ? 0x02 : 0x00), 4};
    for (int glyph = 0; glyph < 256; ++glyph)
        for (int row = 0; row < 4; ++row)
            bytes.push_back(static_cast<uint8_t>(glyph));
    if (!with_table) return bytes;
    put_u16(&bytes, 'A');
    put_u16(&bytes, 0x2592);
    put_u16(&bytes, 0xFFFE);
    put_u16(&bytes, 'Z');
    put_u16(&bytes, 0x0301);
    put_u16(&bytes, 0xFFFF);
    put_u16(&bytes, 'B');
    put_u16(&bytes, 0xFFFF);
    for (int glyph = 2; glyph < 256; ++glyph)
        put_u16(&bytes, 0xFFFF);
    return bytes;
}

// A PSF 2 font of 3 glyphs, 10 pixels wide (2 bytes a row) and 2 rows high; glyph 2 draws
// U+2554 and "?", glyph 1 U+00E9.
std::vector<uint8_t> psf2_font() {
    std::vector<uint8_t> bytes;
    put_u32(&bytes, 0x864AB572);
    put_u32(&bytes, 0);   // version
    put_u32(&bytes, 32);  // header size
    put_u32(&bytes, 1);   // flags: has a table
    put_u32(&bytes, 3);   // glyphs
    put_u32(&bytes, 4);   // bytes per glyph
    put_u32(&bytes, 2);   // height
    put_u32(&bytes, 10);  // width
    for (int glyph = 0; glyph < 3; ++glyph) {
        bytes.push_back(0x80);  // row 0: pixel 0
        bytes.push_back(0x40);  // row 0: pixel 9
        bytes.push_back(static_cast<uint8_t>(glyph));
        bytes.push_back(0x00);
    }
    bytes.push_back(0xFF);  // glyph 0: nothing
    for (int byte : {0xC3, 0xA9})
        bytes.push_back(static_cast<uint8_t>(byte));  // é
    bytes.push_back(0xFF);
    for (int byte : {0xE2, 0x95, 0x94})
        bytes.push_back(static_cast<uint8_t>(byte));  // ╔
    bytes.push_back('?');
    bytes.push_back(0xFF);
    return bytes;
}

TEST(PsfFont, Psf1TableNamesGlyphsAndSkipsSequences) {
    shot::PsfFont font;
    std::string error;
    ASSERT_TRUE(shot::parse_psf_font(psf1_font(true), &font, &error)) << error;
    EXPECT_EQ(font.width, 8);
    EXPECT_EQ(font.height, 4);
    EXPECT_EQ(font.glyph_count, 256);
    struct Case {
        char32_t character;
        int glyph;
    };
    const Case cases[] = {
        {U'A', 0},
        {0x2592, 0},
        {U'B', 1},
        {U'Z', -1},  // only inside a sequence; no U+FFFD and no "?" in this font
    };
    for (const Case& each : cases)
        EXPECT_EQ(shot::find_glyph(font, each.character), each.glyph)
            << std::hex << static_cast<uint32_t>(each.character);
}

TEST(PsfFont, Psf1WithoutTableIsTakenInCodePage437Order) {
    shot::PsfFont font;
    std::string error;
    ASSERT_TRUE(shot::parse_psf_font(psf1_font(false), &font, &error)) << error;
    struct Case {
        char32_t character;
        int glyph;
    };
    const Case cases[] = {
        {U'A', 0x41},   {0x2592, 0xB1}, {0x2554, 0xC9},
        {0x263A, 0x01}, {0x4E00, U'?'},  // no code page 437 form: drawn as "?"
    };
    for (const Case& each : cases)
        EXPECT_EQ(shot::find_glyph(font, each.character), each.glyph)
            << std::hex << static_cast<uint32_t>(each.character);
    // Glyph g's rows hold the byte g: glyph 0xB1 = 1011 0001.
    const bool expected[8] = {true, false, true, true, false, false, false, true};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(shot::glyph_pixel(font, 0xB1, x, 3), expected[x]) << x;
}

TEST(PsfFont, Psf2WideGlyphsAndUtf8Table) {
    shot::PsfFont font;
    std::string error;
    ASSERT_TRUE(shot::parse_psf_font(psf2_font(), &font, &error)) << error;
    EXPECT_EQ(font.width, 10);
    EXPECT_EQ(font.height, 2);
    EXPECT_EQ(font.bytes_per_row, 2);
    EXPECT_EQ(shot::find_glyph(font, 0x00E9), 1);
    EXPECT_EQ(shot::find_glyph(font, 0x2554), 2);
    EXPECT_EQ(shot::find_glyph(font, U'x'), 2);  // missing: falls back to "?"
    EXPECT_TRUE(shot::glyph_pixel(font, 1, 0, 0));
    EXPECT_TRUE(shot::glyph_pixel(font, 1, 9, 0));
    EXPECT_FALSE(shot::glyph_pixel(font, 1, 8, 0));
    EXPECT_TRUE(shot::glyph_pixel(font, 1, 7, 1));
    EXPECT_FALSE(shot::glyph_pixel(font, 2, 7, 1));
}

TEST(PsfFont, DamagedFontsAreRefused) {
    std::vector<uint8_t> psf1_cut_glyphs = psf1_font(false);
    psf1_cut_glyphs.resize(100);
    std::vector<uint8_t> psf1_cut_table = psf1_font(true);
    psf1_cut_table.resize(psf1_cut_table.size() - 10);
    std::vector<uint8_t> psf2_zero_width = psf2_font();
    psf2_zero_width[28] = 0;
    std::vector<uint8_t> psf2_wrong_glyph_bytes = psf2_font();
    psf2_wrong_glyph_bytes[20] = 3;
    std::vector<uint8_t> psf2_cut_table = psf2_font();
    psf2_cut_table.pop_back();
    std::vector<uint8_t> psf2_bad_utf8 = psf2_font();
    psf2_bad_utf8[32 + 12 + 1] = 0xC3;
    psf2_bad_utf8[32 + 12 + 2] = 0x41;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    const Case cases[] = {
        {"empty", {}, "not a PSF console font"},
        {"other magic", {0x1F, 0x8B, 0x08, 0x00}, "not a PSF console font"},
        {"PSF 1 header only", {0x36, 0x04, 0x00}, "PSF 1 header cut short"},
        {"PSF 1 glyphs cut", psf1_cut_glyphs, "PSF 1 glyphs cut short"},
        {"PSF 1 table cut", psf1_cut_table, "PSF 1 Unicode table cut short"},
        {"PSF 2 zero width", psf2_zero_width, "PSF 2 header has impossible sizes"},
        {"PSF 2 glyph size", psf2_wrong_glyph_bytes, "PSF 2 header has impossible sizes"},
        {"PSF 2 table cut", psf2_cut_table, "PSF 2 Unicode table cut short"},
        {"PSF 2 bad UTF-8", psf2_bad_utf8, "PSF 2 Unicode table holds malformed UTF-8"},
    };
    for (const Case& each : cases) {
        shot::PsfFont font;
        std::string error;
        EXPECT_FALSE(shot::parse_psf_font(each.bytes, &font, &error)) << each.what;
        EXPECT_EQ(error, each.error) << each.what;
    }
}

TEST(PsfFont, MissingFileNamesThePackage) {
    shot::PsfFont font;
    std::string error;
    EXPECT_FALSE(shot::load_psf_font("/nonexistent/font.psf.gz", &font, &error));
    EXPECT_EQ(error.find("/nonexistent/font.psf.gz: cannot be read"), 0u) << error;
}

// The font the pictures use must draw every code page 437 character by its own glyph (not
// by a fallback), so shades and box drawing come from the font itself.
TEST(PsfFont, DebianFontCoversCodePage437) {
    shot::PsfFont font;
    std::string error;
    ASSERT_TRUE(shot::load_psf_font(shot::kDebianFontPath, &font, &error))
        << error << " (install Debian's console-data)";
    EXPECT_EQ(font.width, 8);
    EXPECT_EQ(font.height, 16);
    for (int code = 1; code < 256; ++code) {
        char32_t character = host::cp437_to_unicode(static_cast<uint8_t>(code));
        EXPECT_TRUE(font.glyph_of_character.count(character)) << "code " << code;
    }
    // The medium shade is a checkerboard-like pattern: some pixels set, some clear, in
    // every row.
    int shade = shot::find_glyph(font, 0x2592);
    ASSERT_GE(shade, 0);
    for (int y = 0; y < 16; ++y) {
        int lit = 0;
        for (int x = 0; x < 8; ++x)
            lit += shot::glyph_pixel(font, shade, x, y);
        EXPECT_GT(lit, 0) << y;
        EXPECT_LT(lit, 8) << y;
    }
}

}  // namespace
