// names.cpp: the check that a name from the payload names a plain file in the current
// directory and nothing else: no other directory, no other drive, no device.
//
// Names come from the payload's FileRecord and RevisionEntry fields and are handed to the
// create and open services as they stand, so a path separator, a drive or ".." would put a
// file outside the target, and a device name would write to (or read from) the device.
// Only the plain 8.3 form is let through; anything else is a damaged name.
#include "driver/names.hpp"

#include "payload/format.hpp"

namespace {

constexpr uint16_t kMaxBaseLength = 8;
constexpr uint16_t kMaxExtensionLength = 3;

}  // namespace

// Characters that DOS refuses in a file name (or reads as wildcards or separators),
// besides blanks and control codes.
bool is_refused_name_character(uint8_t code) {
    switch (code) {
        case '"':
        case '*':
        case '+':
        case ',':
        case '/':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '?':
        case '[':
        case '\\':
        case ']':
        case '|':
        case 0x7F:
            return true;
        default:
            return code <= ' ';
    }
}

// Opening or creating a device's name reaches the device whatever extension follows.
bool is_device_name(const char* base, uint16_t base_length) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    if (base_length > kMaxBaseLength) return false;  // no device name is that long
    char upper_base[kMaxBaseLength];
    for (uint16_t index = 0; index < base_length; ++index)
        upper_base[index] = static_cast<char>(upper_case(static_cast<uint8_t>(base[index])));
    for (const char* device : kDevices)
        if (text_length(device) == base_length && memcmp(upper_base, device, base_length) == 0)
            return true;
    return base_length == 4 && upper_base[3] >= '1' && upper_base[3] <= '9' &&
           (memcmp(upper_base, "COM", 3) == 0 || memcmp(upper_base, "LPT", 3) == 0);
}

NameShape file_name_shape(const char* name) {
    uint16_t length = 0;
    while (length < kNameBytes && name[length] != 0)
        ++length;
    if (length == 0) return NameShape::empty;
    if (length == kNameBytes) return NameShape::unterminated;

    for (uint16_t index = 0; index < length; ++index) {
        uint8_t code = static_cast<uint8_t>(name[index]);
        if (!is_refused_name_character(code)) continue;
        return code == '\\' || code == '/' || code == ':' ? NameShape::path_character
                                                          : NameShape::refused_character;
    }
    uint16_t base_length = length;  // up to the one '.', when there is one
    for (uint16_t index = 0; index < length; ++index) {
        if (name[index] != '.') continue;
        if (base_length != length) return NameShape::not_8_3;  // a second '.'
        base_length = index;
    }
    if (base_length == 0 || base_length > kMaxBaseLength) return NameShape::not_8_3;  // "." too
    if (base_length < length) {
        uint16_t extension_length = static_cast<uint16_t>(length - base_length - 1);
        if (extension_length == 0 || extension_length > kMaxExtensionLength)
            return NameShape::not_8_3;
    }
    return is_device_name(name, base_length) ? NameShape::device : NameShape::plain;
}

bool is_safe_file_name(const char* name) {
    return file_name_shape(name) == NameShape::plain;
}
