// dos_names.cpp: DOS 8.3 names and code page 437 text for the packer and the payload reader.
#include "lib/dos_names.hpp"

#include <cstdio>

#include "driver/names.hpp"
#include "payload/format.hpp"
#include "platform/host/host.hpp"
#include "ui/target_dir.hpp"

namespace pack {

namespace {

// At least four hex digits, so 0x41 gives U+0041 and 0x1F600 gives U+1F600. Even eight digits
// after the prefix fit the 16 bytes.
std::string code_point_text(char32_t code_point) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
    return text;
}

// What DOS makes of a byte in a name: the host's table, which is the kernels'.
uint8_t upper_code(uint8_t code) {
    return host::cp437_upper_case(code);
}

// The length test leaves room for a zero byte: copy writes no terminator, so the zero-filled field
// supplies it.
bool is_safe_component(const std::string& component) {
    if (component.size() >= kNameBytes) return false;
    char field[kNameBytes] = {};
    component.copy(field, component.size());
    return is_safe_file_name(field);
}

}  // namespace

// Works byte for byte, so the length stays. No capital in the table is itself listed as a small
// letter, so a second pass changes nothing, and comparing a name with its result tells whether it
// is already upper case.
std::string upper_dos_name(const std::string& name) {
    std::string upper = name;
    for (char& each : upper)
        each = static_cast<char>(upper_code(static_cast<uint8_t>(each)));
    return upper;
}

bool dos_file_name_of(const std::string& utf8, std::string* cp437, std::string* why) {
    std::string converted;
    if (!utf8_to_cp437(utf8, &converted, why)) return false;
    // A letter that DOS strips of its accent would be installed under another name than
    // the one written.
    for (unsigned char each : converted) {
        uint8_t upper = upper_code(each);
        if (each >= 0x80 && upper < 0x80) {
            *why = "holds the small letter " +
                   cp437_to_utf8(std::string(1, static_cast<char>(each))) +
                   ", which DOS changes to " + std::string(1, static_cast<char>(upper)) +
                   " in a name (code page 437 has no capital for it)";
            return false;
        }
    }
    *cp437 = upper_dos_name(converted);
    return true;
}

// For example, "My Program.Data" becomes MYPROGRAM.DATA without its blank, then MYPROGRA.DAT after
// the cuts.
std::string dos_folded_component(const std::string& component) {
    std::string kept;
    for (char each : upper_dos_name(component))
        if (each != ' ') kept.push_back(each);
    // Trailing dots go before the split, so "GAMES." folds to GAMES and is not taken for a name
    // with an extension.
    while (!kept.empty() && kept.back() == '.')
        kept.pop_back();
    size_t dot = kept.find('.');
    std::string base = kept.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : kept.substr(dot + 1);
    if (extension.find('.') != std::string::npos) return "";
    std::string folded = base.substr(0, 8);
    if (!extension.empty()) folded += "." + extension.substr(0, 3);
    // The check runs on the cut form, since the component as given may be too long for it and
    // still fold to a usable name.
    return is_safe_component(folded) ? folded : "";
}

bool check_default_dir(const std::string& cp437, std::string* why) {
    const std::string shown = cp437_to_utf8(cp437);
    if (!target_dir_shape_is_acceptable(cp437.c_str())) {
        *why =
            "the installer refuses this path (a forbidden character, two backslashes in a "
            "row, a misplaced colon or a component over 65 characters)";
        return false;
    }
    // The size is tested first, so that the two indexes after it exist.
    if (cp437.size() < 3 || cp437[1] != ':' || cp437[2] != '\\') {
        *why =
            "must begin with a drive, a colon and a backslash (C:\\...), so that it does not "
            "depend on the drive and folder the installer is started from";
        return false;
    }
    uint8_t drive = static_cast<uint8_t>(cp437[0]);
    // Compared in upper case, so a small drive letter gets past this test and the next one can
    // name the corrected path.
    if (upper_code(drive) < 'A' || upper_code(drive) > 'Z') {
        *why = "the drive must be a letter from A to Z";
        return false;
    }
    if (drive != upper_code(drive)) {
        *why = shown + " would become " + cp437_to_utf8(upper_dos_name(cp437));
        return false;
    }
    // The root keeps its backslash, hence the size above 3. A backslash is one byte in UTF-8 too,
    // so cutting the last byte of shown removes just that.
    if (cp437.size() > 3 && cp437.back() == '\\') {
        *why = "ends in a backslash: write " + shown.substr(0, shown.size() - 1);
        return false;
    }
    size_t start = 3;
    while (start < cp437.size()) {
        size_t end = cp437.find('\\', start);
        if (end == std::string::npos) end = cp437.size();
        std::string component = cp437.substr(start, end - start);
        // Moved on before the tests, so that continue goes to the next component. After the last
        // one start is past the size, which ends the loop.
        start = end + 1;
        // With C:\Games\DATA, "Games" differs from GAMES, so the function reports "Games would
        // become GAMES" and never reaches DATA.
        if (is_safe_component(component) && component == upper_dos_name(component)) continue;
        std::string text = cp437_to_utf8(component);
        if (component == "." || component == "..") {
            *why = "\"" + text + "\" is no folder of its own: name the folder it leads to";
            return false;
        }
        std::string folded = dos_folded_component(component);
        if (!folded.empty() && folded != component) {
            *why = text + " would become " + cp437_to_utf8(folded);
        } else {
            // Reached when nothing usable is left after folding. check_dos_name is called for its
            // reason alone, its result is not used.
            std::string reason;
            check_dos_name(component, &reason);
            *why = text + " " + reason + ", which DOS refuses as a folder name";
        }
        return false;
    }
    return true;
}

constexpr char kPathFault[] =
    "is not a DOS 8.3 name: it holds a path or drive (a file goes into the target folder "
    "itself, under a plain name)";

// Which part of the 8.3 rule a name of no refused character breaks, so that the message
// says what to change; empty when its parts have the 8.3 shape.
std::string eight_three_fault(const std::string& name) {
    if (name == "." || name == "..") return "";
    size_t dot = name.find('.');
    if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos)
        return "is not a DOS 8.3 name: it has a second dot (one at most, before the extension)";
    std::string base = name.substr(0, dot);
    if (base.size() > 8)
        return "is not a DOS 8.3 name: its name part " + cp437_to_utf8(base) + " has " +
               std::to_string(base.size()) + " characters, over 8";
    if (dot != std::string::npos && name.size() - dot - 1 > 3)
        return "is not a DOS 8.3 name: its extension " + cp437_to_utf8(name.substr(dot + 1)) +
               " has " + std::to_string(name.size() - dot - 1) + " characters, over 3";
    return "";
}

bool check_dos_name(const std::string& name, std::string* why) {
    if (name.empty()) {
        *why = "is empty";
        return false;
    }
    // The installer's own reasons first (a path, a refused character, a device), then the
    // part of the 8.3 rule that the name breaks.
    if (name.find_first_of("\\/:") != std::string::npos) {
        *why = kPathFault;
        return false;
    }
    NameShape shape = NameShape::unterminated;
    if (name.size() <= 12) {
        char field[kNameBytes] = {};
        name.copy(field, name.size());
        shape = file_name_shape(field);
        // A NUL ends the name in its field early, and is a control code like any other: the
        // character refused unless another refused one stands before it.
        if (name.find('\0') != std::string::npos && shape != NameShape::path_character)
            shape = NameShape::refused_character;
    }
    switch (shape) {
        case NameShape::plain:
            return true;
        case NameShape::path_character:
            *why = kPathFault;
            return false;
        case NameShape::refused_character:
            *why = "is not a DOS 8.3 name: it holds a character DOS refuses in names";
            return false;
        case NameShape::device:
            *why = "is not a DOS 8.3 name: " + upper_dos_name(name.substr(0, name.find('.'))) +
                   " is a DOS device";
            return false;
        default:
            break;
    }
    *why = eight_three_fault(name);
    if (why->empty())
        *why = name.size() > 12 ? "has " + std::to_string(name.size()) +
                                      " characters, over the 12 of a DOS 8.3 name"
                                : "is not a DOS 8.3 name";
    return false;
}

// On failure cp437 holds the characters converted before the bad one. It must not be the same
// string as utf8, since it is cleared first.
bool utf8_to_cp437(const std::string& utf8, std::string* cp437, std::string* why) {
    cp437->clear();
    size_t index = 0;
    while (index < utf8.size()) {
        // next_utf8 moves index past the character it reads; nothing else in the loop advances it.
        int32_t code_point = host::next_utf8(utf8, &index);
        if (code_point < 0) {
            *why = "is not valid UTF-8";
            return false;
        }
        int code = host::unicode_to_cp437(static_cast<char32_t>(code_point));
        if (code < 0) {
            *why = "character " + code_point_text(static_cast<char32_t>(code_point)) +
                   " has no code page 437 form";
            return false;
        }
        cp437->push_back(static_cast<char>(code));
    }
    return true;
}

std::string cp437_to_utf8(const std::string& cp437) {
    std::string utf8;
    for (unsigned char each : cp437) {
        // Printable ASCII is the same in both encodings. Other codes can take several bytes, so an
        // offset in the CP437 text need not fit the UTF-8 one.
        if (each >= 0x20 && each < 0x7F)
            utf8.push_back(static_cast<char>(each));
        else
            host::append_utf8(&utf8, each == 0 ? U'\u2400' : host::cp437_to_unicode(each));
    }
    return utf8;
}

}  // namespace pack
