// dos_names.cpp: DOS 8.3 names and code page 437 text for the packer and the payload reader.
#include "lib/dos_names.hpp"

#include <cstdio>

#include "driver/names.hpp"
#include "platform/host/host.hpp"

namespace pack {

namespace {

std::string code_point_text(char32_t code_point) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
    return text;
}

}  // namespace

std::string upper_dos_name(const std::string& name) {
    std::string upper = name;
    for (char& each : upper)
        if (each >= 'a' && each <= 'z') each = static_cast<char>(each - 32);
    return upper;
}

bool check_dos_name(const std::string& name, std::string* why) {
    if (name.empty()) {
        *why = "is empty";
        return false;
    }
    if (name.size() > 12) {
        *why = "has " + std::to_string(name.size()) + " characters, over the 12 of a DOS 8.3 name";
        return false;
    }
    for (unsigned char each : name) {
        if (is_refused_name_character(each)) {
            if (each == '\\' || each == '/' || each == ':')
                *why = "is not a DOS 8.3 name: it holds a path or drive";
            else
                *why = "is not a DOS 8.3 name: it holds a character DOS refuses in names";
            return false;
        }
    }
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 ||
        extension.find('.') != std::string::npos ||
        (dot != std::string::npos && extension.empty())) {
        *why = "is not a DOS 8.3 name";
        return false;
    }
    if (is_device_name(base.data(), static_cast<uint16_t>(base.size()))) {
        *why = "is not a DOS 8.3 name: " + upper_dos_name(base) + " is a DOS device";
        return false;
    }
    return true;
}

bool utf8_to_cp437(const std::string& utf8, std::string* cp437, std::string* why) {
    cp437->clear();
    size_t index = 0;
    while (index < utf8.size()) {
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
        if (each >= 0x20 && each < 0x7F)
            utf8.push_back(static_cast<char>(each));
        else
            host::append_utf8(&utf8, each == 0 ? U'\u2400' : host::cp437_to_unicode(each));
    }
    return utf8;
}

}  // namespace pack
