// names.cpp: the check that a name from the payload names a plain file in the current
// directory, and nothing else (no other directory, drive or device).
#include "driver/previous.hpp"
#include "payload/format.hpp"

namespace {

uint8_t upper(uint8_t code) { return code >= 'a' && code <= 'z' ? static_cast<uint8_t>(code - 32) : code; }

// True when the base name (before any '.') is a DOS device: such a "file" is the device.
bool is_device_name(const char* name, uint16_t base_length) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    char base[kNameBytes];
    for (uint16_t index = 0; index < base_length; ++index)
        base[index] = static_cast<char>(upper(static_cast<uint8_t>(name[index])));
    base[base_length] = 0;
    for (const char* device : kDevices)
        if (text_length(device) == base_length && memcmp(base, device, base_length) == 0) return true;
    if (base_length == 4 && base[3] >= '1' && base[3] <= '9' &&
        (memcmp(base, "COM", 3) == 0 || memcmp(base, "LPT", 3) == 0))
        return true;
    return false;
}

}  // namespace

bool is_safe_file_name(const char* name) {
    uint16_t length = 0;
    while (length < kNameBytes && name[length] != 0) ++length;
    if (length == 0 || length >= kNameBytes) return false;
    uint16_t base_length = length;
    for (uint16_t index = 0; index < length; ++index) {
        uint8_t code = static_cast<uint8_t>(name[index]);
        if (code < 0x20 || code == '\\' || code == '/' || code == ':' || code == '*' || code == '?')
            return false;
        if (code == '.' && base_length == length) base_length = index;
    }
    if (name[0] == '.') return false;  // ".", ".." and names that start like them
    return !is_device_name(name, base_length);
}
