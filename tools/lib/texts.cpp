// texts.cpp: reading the texts file into message sections and laying out the text block.
#include "lib/texts.hpp"

#include "lib/dos_names.hpp"
#include "payload/format.hpp"
#include "ui/escapes.hpp"

#include <cstdio>

namespace pack {

namespace {

// The limit is for the finished block, names and separators included. The error text in
// parse_texts spells the number out, so the two must change together.
constexpr size_t kMaxTextBytes = install_header::kMaxTextSize;

// The escapes the installer acts on are the printer's table; any other one silently eats two
// bytes, which in a text is nearly always a lone '%' meant literally.
bool is_known_escape(char code) {
    return escapes::find(code) != nullptr;
}

// Checks a converted line: no byte 0xFF (it ends the section), no NUL, escapes known.
bool check_line(const std::string& line, std::string* why) {
    // Works on code page 437 bytes, after conversion, and serves both section names and message
    // lines. *why is set only when the check fails.
    for (size_t index = 0; index < line.size(); ++index) {
        unsigned char code = static_cast<unsigned char>(line[index]);
        if (code == 0xFF) {
            *why = "character U+00A0 is byte 0xFF, which ends a section where it stands";
            return false;
        }
        if (code == 0) {
            *why = "a NUL byte would end the line";
            return false;
        }
        if (code == '%') {
            if (index + 1 == line.size()) {
                *why =
                    "the line ends in a lone '%', which would join it to the next line "
                    "(write %% for a percent sign)";
                return false;
            }
            char escape = line[index + 1];
            if (!is_known_escape(escape)) {
                *why = std::string("unknown escape \"%") + cp437_to_utf8(std::string(1, escape)) +
                       "\" (write %% for a percent sign)";
                return false;
            }
            // Steps over the escape's second character. In "100%%" the last '%' would otherwise be
            // looked at again and refused as a lone one.
            ++index;
        }
    }
    return true;
}

constexpr char kEndOfFileMark = 0x1A;  // ^Z

}  // namespace

std::string wrong_encoding(const std::string& text) {
    auto starts = [&](const char* mark, size_t length) {
        return text.size() >= length && text.compare(0, length, mark, length) == 0;
    };
    const char* kind = nullptr;
    if (starts("\xFF\xFE\0\0", 4) || starts("\0\0\xFE\xFF", 4))
        kind = "UTF-32 (it starts with a byte-order mark)";
    else if (starts("\xFF\xFE", 2))
        kind = "UTF-16 little-endian (it starts with a byte-order mark)";
    else if (starts("\xFE\xFF", 2))
        kind = "UTF-16 big-endian (it starts with a byte-order mark)";
    else if (text.size() >= 2 && text.find('\0') < 2)
        kind = "UTF-16 without a byte-order mark (every other byte is NUL)";
    if (kind == nullptr) return "";
    return std::string("the file is ") + kind + ": save it as UTF-8";
}

namespace {

// The first control character of a line as read (UTF-8), told apart by kind and placed by
// its column (in characters, from 1); empty when there is none.
std::string control_character_fault(const std::string& raw) {
    size_t column = 0;
    for (size_t index = 0; index < raw.size(); ++index) {
        unsigned char code = static_cast<unsigned char>(raw[index]);
        if ((code & 0xC0) != 0x80) ++column;  // the first byte of a character
        if (code >= 0x20 && code != 0x7F) continue;
        std::string at = "column " + std::to_string(column) + ": ";
        if (code == '\t')
            return at +
                   "a tab, which the installer shows as the symbol \u25CB, not as spaces: "
                   "use spaces";
        if (code == '\r')
            return at +
                   "a carriage return without its line feed, which moves the cursor back to "
                   "the window's left edge: end lines with LF or CR LF";
        if (code == static_cast<unsigned char>(kEndOfFileMark))
            return at +
                   "^Z (1Ah), the end-of-file mark of DOS editors, before the end of the "
                   "file: only a final one is dropped";
        char name[32];
        if (code < 0x20)
            std::snprintf(name, sizeof name, "control character %02Xh (^%c)", code, code + 64);
        else
            std::snprintf(name, sizeof name, "control character %02Xh (DEL)", code);
        return at + name + ", which the installer shows as a symbol or acts on";
    }
    return "";
}

// Only lines of length zero at the end go; blank lines inside a section and lines of spaces stay.
// The section's entry in line_numbers is not shortened, so it can be longer than lines, but the
// indexes of the remaining lines still match.
void drop_trailing_empty_lines(Section* section) {
    while (!section->lines.empty() && section->lines.back().empty())
        section->lines.pop_back();
}

}  // namespace

bool parse_texts(const std::string& bytes, const std::string& display_name, Texts* texts,
                 std::string* error) {
    *texts = Texts();
    int line_number = 0;
    auto fail = [&](const std::string& what) {
        *error = display_name + ":" + std::to_string(line_number) + ": " + what;
        return false;
    };
    std::string text = bytes;
    line_number = 1;
    std::string encoding = wrong_encoding(text);
    if (!encoding.empty()) return fail(encoding);
    line_number = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    // DOS editors end a file with ^Z, the old end-of-file mark: it is no text.
    if (!text.empty() && text.back() == kEndOfFileMark) text.pop_back();

    // Variants named by @variant that wait for the next header.
    std::vector<int> pending;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();

        if (raw.compare(0, 2, "##") == 0) continue;
        if (raw.size() >= 2 && raw.front() == '[' && raw.back() == ']') {
            std::string name;
            std::string why;
            if (!utf8_to_cp437(raw.substr(1, raw.size() - 2), &name, &why))
                return fail("section name: " + why);
            if (name.empty()) return fail("empty section name");
            if (!check_line(name, &why) || name.find('%') != std::string::npos)
                return fail("section name \"" + raw.substr(1, raw.size() - 2) +
                            "\" holds a character a name cannot carry");
            if (!texts->sections.empty()) drop_trailing_empty_lines(&texts->sections.back());
            for (int variant : pending)
                texts->start_section[variant - 1] = texts->sections.size();
            pending.clear();
            texts->sections.push_back(Section{name, {}});
            texts->section_lines.push_back(line_number);
            texts->line_numbers.emplace_back();
            continue;
        }
        if (raw.compare(0, 9, "@variant ") == 0 || raw == "@variant") {
            std::string number = raw.size() > 9 ? raw.substr(9) : "";
            while (!number.empty() && number.back() == ' ')
                number.pop_back();
            if (number.size() != 1 || number[0] < '1' || number[0] > '4')
                return fail("@variant needs a variant number from 1 to 4");
            int variant = number[0] - '0';
            if (texts->variant_line[variant - 1] != 0)
                return fail("@variant " + number + " already given on line " +
                            std::to_string(texts->variant_line[variant - 1]));
            texts->variant_line[variant - 1] = line_number;
            pending.push_back(variant);
            continue;
        }
        if (texts->sections.empty()) {
            if (raw.find_first_not_of(" \t") == std::string::npos) continue;
            return fail("text before the first section header ([name])");
        }
        std::string line;
        std::string why;
        if (!utf8_to_cp437(raw, &line, &why)) return fail(why);
        std::string control = control_character_fault(raw);
        if (!control.empty()) return fail(control);
        // A character can be printable in UTF-8 and still land on a control code: the
        // console acts on 7 (beep), 8 (back), 10 and 13 (line moves) instead of showing them.
        for (size_t column = 0; column < line.size(); ++column) {
            unsigned char code = static_cast<unsigned char>(line[column]);
            if (code >= 0x20) continue;
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02X", code);
            return fail("column " + std::to_string(column + 1) + ": " +
                        cp437_to_utf8(std::string(1, static_cast<char>(code))) +
                        " is code page 437 byte " + byte +
                        ", a control code that the installer would act on instead of showing");
        }
        if (!check_line(line, &why)) return fail(why);
        texts->sections.back().lines.push_back(line);
        texts->line_numbers.back().push_back(line_number);
    }
    if (!pending.empty()) {
        line_number = texts->variant_line[pending.front() - 1];
        return fail("@variant " + std::to_string(pending.front()) +
                    " is not followed by a section header");
    }
    if (texts->sections.empty()) {
        line_number = std::max(line_number, 1);
        return fail("no message sections: the text block cannot be empty");
    }
    drop_trailing_empty_lines(&texts->sections.back());
    texts->block = build_text_block(texts->sections, texts->start_section);
    if (texts->block.bytes.size() > kMaxTextBytes) {
        // Name the line at which the block passes the limit.
        size_t total = 0;
        for (size_t index = 0; index < texts->sections.size(); ++index) {
            total += texts->sections[index].name.size() + 2;
            for (const std::string& each : texts->sections[index].lines)
                total += each.size() + 1;
            if (total > kMaxTextBytes) {
                line_number = texts->section_lines[index];
                break;
            }
        }
        return fail("the text block takes " + std::to_string(texts->block.bytes.size()) +
                    " bytes, over the 32767 the installer can address (section starting here)");
    }
    return true;
}

}  // namespace pack
