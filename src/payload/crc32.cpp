// crc32.cpp: the standard reflected CRC-32 (polynomial 0xEDB88320), one table look-up per
// byte, and the CRC-32 of a whole file read through the shared transfer buffer.
#include "payload/crc32.hpp"

#include "payload/transfer_buffer.hpp"
#include "platform/dos_services.hpp"

namespace {

struct Crc32Table {
    uint32_t entries[256];
};

// Entry i is i shifted through eight steps of the reflected polynomial. Built by the
// compiler: the program carries it as constant data.
constexpr Crc32Table make_table() {
    Crc32Table table{};
    for (uint32_t index = 0; index < 256; ++index) {
        uint32_t value = index;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table.entries[index] = value;
    }
    return table;
}

constexpr Crc32Table kTable = make_table();
static_assert(kTable.entries[1] == 0x77073096u && kTable.entries[255] == 0x2D02EF8Du);

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint16_t count) {
    for (uint16_t index = 0; index < count; ++index)
        crc = (crc >> 8) ^ kTable.entries[(crc ^ data[index]) & 0xFF];
    return crc;
}

uint32_t file_crc32(const char* path) {
    uint32_t crc = 0xFFFFFFFFu;
    FileHandle handle = dos_open_read(path);
    if (handle < 0) return ~crc;
    for (;;) {
        int32_t got = dos_read(handle, g_transfer_buffer, kTransferBufferBytes);
        // A failed read ends the file as its end does.
        if (got <= 0) break;
        crc = crc32_update(crc, g_transfer_buffer, static_cast<uint16_t>(got));
    }
    dos_close(handle);
    return ~crc;
}
