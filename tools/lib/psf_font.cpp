// psf_font.cpp: reads Linux console fonts in the PSF 1 and PSF 2 formats.
#include "lib/psf_font.hpp"

#include <unistd.h>

#include "lib/input_file.hpp"

#include <zlib.h>

#include <cstdlib>

#include "platform/host/host.hpp"

namespace shot {
namespace {

// Loads a console font into a PsfFont and answers which glyph draws a character and which of its
// pixels are set. load_psf_font unpacks the file into memory, parse_psf_font picks the format by
// the leading magic bytes, and parse_psf1 or parse_psf2 checks the sizes before copying the
// bitmaps and reading the optional Unicode table. find_glyph and glyph_pixel then work on the
// filled font, which they do not change. A font whose load failed may be partly filled and is not
// meant for them.
constexpr uint8_t kPsf1Magic0 = 0x36;
constexpr uint8_t kPsf1Magic1 = 0x04;
constexpr uint8_t kPsf1Mode512 = 0x01;  // 512 glyphs instead of 256
constexpr uint8_t kPsf1ModeHasTable = 0x02;
constexpr uint8_t kPsf1ModeHasSequences = 0x04;  // a table also lists sequences; same layout
constexpr uint16_t kPsf1Separator = 0xFFFF;      // ends one glyph's entries
constexpr uint16_t kPsf1StartSequence = 0xFFFE;

constexpr uint32_t kPsf2Magic = 0x864AB572;
constexpr uint32_t kPsf2HasTable = 0x01;
constexpr uint8_t kPsf2Separator = 0xFF;
constexpr uint8_t kPsf2StartSequence = 0xFE;
constexpr size_t kPsf2HeaderBytes = 32;

// A font file larger than this is not a console font; the limit keeps a wrong file (or a
// gzip bomb) from filling memory.
constexpr size_t kMaxFontBytes = 4 * 1024 * 1024;

// The casts come before the shifts because a byte promotes to signed int, where a value of 128 or
// more shifted by 24 would not fit. Callers make sure that four bytes exist at the offset.
uint32_t load_u32le(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint16_t load_u16le(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Only the first glyph that names a character draws it, as the kernel does.
void name_glyph(PsfFont* font, char32_t character, int glyph) {
    font->glyph_of_character.emplace(character, glyph);
}

// The header is four bytes: two of magic, the mode and the height. The width is fixed at 8, so a
// glyph takes as many bytes as it has rows: 256 glyphs of 16 rows need 4096 bytes after the
// header.
bool parse_psf1(const std::vector<uint8_t>& bytes, PsfFont* font, std::string* error) {
    if (bytes.size() < 4) {
        *error = "PSF 1 header cut short";
        return false;
    }
    uint8_t mode = bytes[2];
    font->width = 8;
    font->height = bytes[3];
    font->bytes_per_row = 1;
    font->glyph_count = (mode & kPsf1Mode512) ? 512 : 256;
    size_t bitmap_bytes = static_cast<size_t>(font->glyph_count) * font->height;
    if (font->height == 0 || bytes.size() < 4 + bitmap_bytes) {
        *error = "PSF 1 glyphs cut short";
        return false;
    }
    font->bitmaps.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<long>(bitmap_bytes));
    // Without a table the name map stays empty, which makes find_glyph go by code page 437 order.
    if (!(mode & (kPsf1ModeHasTable | kPsf1ModeHasSequences))) return true;

    size_t at = 4 + bitmap_bytes;
    int glyph = 0;
    bool in_sequence = false;
    // Each separator moves on to the next glyph, and reading stops once each glyph has had its
    // own; bytes after that are ignored. Entries from a sequence start up to the separator are
    // skipped, since a sequence does not name a single character.
    while (glyph < font->glyph_count && at + 2 <= bytes.size()) {
        uint16_t entry = load_u16le(bytes, at);
        at += 2;
        if (entry == kPsf1Separator) {
            ++glyph;
            in_sequence = false;
        } else if (entry == kPsf1StartSequence) {
            in_sequence = true;
        } else if (!in_sequence) {
            name_glyph(font, entry, glyph);
        }
    }
    if (glyph < font->glyph_count) {
        *error = "PSF 1 Unicode table cut short";
        return false;
    }
    return true;
}

bool parse_psf2(const std::vector<uint8_t>& bytes, PsfFont* font, std::string* error) {
    if (bytes.size() < kPsf2HeaderBytes) {
        *error = "PSF 2 header cut short";
        return false;
    }
    uint32_t header_bytes = load_u32le(bytes, 8);
    uint32_t flags = load_u32le(bytes, 12);
    uint32_t glyph_count = load_u32le(bytes, 16);
    uint32_t glyph_bytes = load_u32le(bytes, 20);
    uint32_t height = load_u32le(bytes, 24);
    uint32_t width = load_u32le(bytes, 28);
    // These limits come before the conversions to int and the size product below. The row is
    // rounded up to whole bytes: 12 pixels take 2 bytes, so a glyph of 24 rows must state 48.
    if (width == 0 || width > 64 || height == 0 || height > 64 || glyph_count == 0 ||
        glyph_count > 65536 || glyph_bytes != (width + 7) / 8 * height) {
        *error = "PSF 2 header has impossible sizes";
        return false;
    }
    size_t bitmap_bytes = static_cast<size_t>(glyph_count) * glyph_bytes;
    // The header may be longer than 32 bytes; the bitmaps start where it says it ends.
    if (header_bytes < kPsf2HeaderBytes || bytes.size() < header_bytes + bitmap_bytes) {
        *error = "PSF 2 glyphs cut short";
        return false;
    }
    font->width = static_cast<int>(width);
    font->height = static_cast<int>(height);
    font->bytes_per_row = static_cast<int>((width + 7) / 8);
    font->glyph_count = static_cast<int>(glyph_count);
    font->bitmaps.assign(bytes.begin() + header_bytes,
                         bytes.begin() + static_cast<long>(header_bytes + bitmap_bytes));
    if (!(flags & kPsf2HasTable)) return true;

    // The table holds UTF-8 characters per glyph, each glyph's list ended by 0xFF.
    std::string table(bytes.begin() + static_cast<long>(header_bytes + bitmap_bytes), bytes.end());
    size_t at = 0;
    int glyph = 0;
    bool in_sequence = false;
    while (glyph < font->glyph_count && at < table.size()) {
        // The bytes 0xFF and 0xFE never occur in UTF-8, so at the start of a character they can be
        // told from text.
        uint8_t lead = static_cast<uint8_t>(table[at]);
        if (lead == kPsf2Separator) {
            ++glyph;
            in_sequence = false;
            ++at;
        } else if (lead == kPsf2StartSequence) {
            in_sequence = true;
            ++at;
        } else {
            // Characters inside a sequence are decoded too, though not named: that moves the
            // position past them and still finds malformed text.
            int32_t character = host::next_utf8(table, &at);
            if (character < 0) {
                *error = "PSF 2 Unicode table holds malformed UTF-8";
                return false;
            }
            if (!in_sequence) name_glyph(font, static_cast<char32_t>(character), glyph);
        }
    }
    if (glyph < font->glyph_count) {
        *error = "PSF 2 Unicode table cut short";
        return false;
    }
    return true;
}

}  // namespace

std::string default_font_path() {
    const char* chosen = std::getenv("INSTUB_FONT");
    // A variable that is set but empty counts as not set.
    if (chosen != nullptr && *chosen != '\0') return chosen;
    return kDebianFontPath;
}

// The font is reset first, because name_glyph keeps names that are already there and those of an
// earlier font would win.
bool parse_psf_font(const std::vector<uint8_t>& bytes, PsfFont* font, std::string* error) {
    *font = PsfFont{};
    if (bytes.size() >= 2 && bytes[0] == kPsf1Magic0 && bytes[1] == kPsf1Magic1)
        return parse_psf1(bytes, font, error);
    if (bytes.size() >= 4 && load_u32le(bytes, 0) == kPsf2Magic)
        return parse_psf2(bytes, font, error);
    *error = "not a PSF console font";
    return false;
}

bool load_psf_font(const std::string& path, PsfFont* font, std::string* error) {
    // gzread reads a file that is not compressed as it stands, so .psf and .psf.gz both work.
    // Opened without blocking and checked to be a regular file first: a FIFO named as the
    // font would otherwise wait for a writer for ever.
    pack::InputFile input;
    std::string why;
    if (!pack::open_input(path, &input, &why)) {
        *error = path + ": cannot be read: " + why +
                 " (the console fonts come with Debian's console-data)";
        return false;
    }
    gzFile file = gzdopen(input.descriptor, "rb");
    if (file == nullptr) {
        close(input.descriptor);
        *error = path + ": cannot be read";
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[8192];
    int got = 0;
    while ((got = gzread(file, chunk, sizeof chunk)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > kMaxFontBytes) break;
    }
    gzclose(file);
    if (got < 0) {
        *error = path + ": cannot be decompressed";
        return false;
    }
    if (bytes.size() > kMaxFontBytes) {
        *error = path + ": too large for a console font";
        return false;
    }
    why.clear();
    if (!parse_psf_font(bytes, font, &why)) {
        *error = path + ": " + why;
        return false;
    }
    return true;
}

int find_glyph(const PsfFont& font, char32_t character) {
    if (font.glyph_of_character.empty()) {
        int code = host::unicode_to_cp437(character);
        // A font may have fewer glyphs than the code page has codes, so the code is checked
        // against the count.
        if (code >= 0 && code < font.glyph_count) return code;
    } else {
        auto found = font.glyph_of_character.find(character);
        if (found != font.glyph_of_character.end()) return found->second;
    }
    if (character != 0xFFFD && character != U'?') {
        int replacement = find_glyph(font, 0xFFFD);
        if (replacement >= 0) return replacement;
        return find_glyph(font, U'?');
    }
    return -1;
}

// In a font 12 pixels wide and 24 high, pixel (9, 5) of glyph 3 is in byte (3 * 24 + 5) * 2 + 1 =
// 155, at bit 7 - 1 = 6. The glyph must be a valid index, not the -1 of find_glyph.
bool glyph_pixel(const PsfFont& font, int glyph, int x, int y) {
    size_t at = (static_cast<size_t>(glyph) * font.height + y) * font.bytes_per_row + x / 8;
    return (font.bitmaps[at] >> (7 - x % 8)) & 1;
}

}  // namespace shot
