// dos_names.cpp (host): DOS's own rules for file and folder names, and their host form.
//
// A DOS kernel keeps every name as an 8-byte base and a 3-byte extension padded with
// blanks. What a program passes is cut to that form: a longer base or extension loses its
// tail, letters are upper-cased with the country's table, a trailing dot or trailing blanks
// vanish with the padding, and characters the directory cannot hold fail the call. The
// tables below were read off FreeDOS (kernel 2040, default country, code page 437) and
// MS-DOS 4.00, which take the same characters and upper-case alike; where they part
// (dos_kernels.hpp) the run's DOS decides.
//
// On the host a name is the UTF-8 form of its code page 437 bytes, so that DOS's
// "CAF\x90.TXT" is the host's "CAFÉ.TXT". A host name is seen from DOS only when it is
// already such a name up to the case of its letters: "ReadMe.Txt" is README.TXT, while a
// long or otherwise impossible host name is not there at all for DOS.
#include <string_view>

#include "dos_names.hpp"

#include "host.hpp"
#include "platform/compat.hpp"

namespace host {
namespace {

constexpr size_t kBaseBytes = 8;
constexpr size_t kExtensionBytes = 3;

// The error a character gives inside a name: 0 for one DOS keeps.
uint16_t character_error(uint8_t code) {
    if (code == '*' || code == '?') return kDosPathNotFound;  // wildcards in a path
    if (code < 0x20) return kDosFileNotFound;
    switch (code) {
        case '"':
        case '+':
        case ',':
        case ';':
        case '=':
        case '[':
        case ']':
        case '<':
        case '>':
        case '|':
        case ':':
            return kDosFileNotFound;
        default:
            return 0;
    }
}

}  // namespace

// Cut into fixed buffers: the walk makes the DOS name of every component of every path.
uint16_t dos_name_of_component(const std::string& component, std::string* dos_name) {
    char base[kBaseBytes];
    char extension[kExtensionBytes];
    size_t base_length = 0, extension_length = 0;
    bool in_extension = false;
    for (char each : component) {
        uint8_t code = static_cast<uint8_t>(each);
        if (code == '.') {
            // A second dot, or a name that starts with one, is no 8.3 name.
            if (in_extension || base_length == 0) return kDosFileNotFound;
            in_extension = true;
            continue;
        }
        if (uint16_t error = character_error(code)) return error;
        char upper = static_cast<char>(cp437_upper_case(code));
        if (!in_extension && base_length < kBaseBytes) base[base_length++] = upper;
        if (in_extension && extension_length < kExtensionBytes)
            extension[extension_length++] = upper;
    }
    while (base_length > 0 && base[base_length - 1] == ' ')
        --base_length;
    while (extension_length > 0 && extension[extension_length - 1] == ' ')
        --extension_length;
    // A base of blanks only is kept by FreeDOS as an entry of eight blanks (MS-DOS refuses
    // it in a path: leading_blank_refused()); the host folder of that name is eight blanks
    // too.
    if (base_length == 0) {
        dos_name->assign(kBaseBytes, ' ');
    } else {
        dos_name->assign(base, base_length);
    }
    if (extension_length > 0) {
        dos_name->push_back('.');
        dos_name->append(extension, extension_length);
    }
    return 0;
}

std::string host_name_of(const std::string& dos_name) {
    std::string host_name;
    for (char each : dos_name) {
        uint8_t code = static_cast<uint8_t>(each);
        if (code < 0x80) {
            host_name += each;
        } else {
            append_utf8(&host_name, cp437_to_unicode(code));
        }
    }
    return host_name;
}

bool dos_name_of_host(const std::string& host_name, std::string* dos_name) {
    std::string bytes;
    for (size_t index = 0; index < host_name.size();) {
        int32_t code_point = next_utf8(host_name, &index);
        if (code_point < 0) return false;
        int code =
            code_point < 0x80 ? code_point : unicode_to_cp437(static_cast<char32_t>(code_point));
        if (code < 0x20 || (code_point >= 0x80 && code < 0x80)) return false;
        bytes += static_cast<char>(code);
    }
    std::string upper;
    for (char each : bytes)
        upper += static_cast<char>(cp437_upper_case(static_cast<uint8_t>(each)));
    if (dos_name_of_component(bytes, dos_name) != 0) return false;
    return *dos_name == upper;
}

bool is_device_name(const std::string& dos_name) {
    // The devices every DOS has, then the names common drivers add (expanded and extended
    // memory managers, the disk cache, SETVER, the CD-ROM drivers' usual /D: names, the
    // mouse, power management, compressed-disk and network helpers). DOS looks a device up
    // by the base alone, in every folder, whatever extension follows.
    static constexpr std::string_view kDevices[] = {
        "CON",      "PRN",      "AUX",      "NUL",      "CLOCK$",   "COM1",     "COM2",
        "COM3",     "COM4",     "COM5",     "COM6",     "COM7",     "COM8",     "COM9",
        "LPT1",     "LPT2",     "LPT3",     "LPT4",     "LPT5",     "LPT6",     "LPT7",
        "LPT8",     "LPT9",     "CONFIG$",  "EMMXXXX0", "EMMQXXX0", "XMSXXXX0", "SMARTAAR",
        "SETVERXX", "IFS$HLP$", "DBLSYSH$", "MS$MOUSE", "$IDLE$",   "MSCD000",  "MSCD001",
        "MSCD002",  "MSCD003",  "MSCD004",  "MSCD005",  "MSCD006",  "MSCD007",  "MSCD008",
        "MSCD009",
    };
    std::string_view base = std::string_view(dos_name).substr(0, dos_name.find('.'));
    for (std::string_view device : kDevices)
        if (base == device) return true;
    return false;
}

}  // namespace host
