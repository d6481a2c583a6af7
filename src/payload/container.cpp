// container.cpp: locating the payload behind the relocation table and reading its header.
#include "payload/container.hpp"

uint32_t payload_offset(const uint8_t* mz_header) {
    return static_cast<uint32_t>(load_u16le(mz_header + mz::kRelocationOffset)) +
           4u * static_cast<uint32_t>(load_u16le(mz_header + mz::kRelocationCount));
}

namespace {

// Reads up to count bytes; what a failed or short read leaves out stays as it was.
void read_into(FileHandle file, uint8_t* buffer, uint16_t count) {
    uint16_t done = 0;
    while (done < count) {
        int32_t got = dos_read(file, buffer + done, static_cast<uint16_t>(count - done));
        if (got <= 0) break;
        done = static_cast<uint16_t>(done + got);
    }
}

}  // namespace

bool read_install_header(FileHandle own_file, InstallHeader* header) {
    uint8_t mz_header[mz::kFixedHeaderSize];
    uint8_t bytes[install_header::kSize];
    memset(mz_header, 0, sizeof mz_header);
    memset(bytes, 0, sizeof bytes);
    read_into(own_file, mz_header, sizeof mz_header);
    if (dos_seek_start(own_file, static_cast<int32_t>(payload_offset(mz_header))) >= 0)
        read_into(own_file, bytes, sizeof bytes);
    decode_install_header(bytes, header);
    return header->magic2 == kInstallMagic2 && header->magic == kInstallMagic;
}
