// container.cpp: locating the payload behind the relocation table and reading its header.
#include "payload/container.hpp"

uint32_t payload_offset(const uint8_t* mz_header) {
    return static_cast<uint32_t>(load_u16le(mz_header + mz::kRelocationOffsetWord)) +
           uint32_t{mz::kRelocationEntryBytes} * load_u16le(mz_header + mz::kRelocationCountWord);
}

namespace {

struct PayloadBound {
    FileHandle handle;
    uint32_t end;
};

PayloadBound g_bound = {kInvalidHandle, 0};

}  // namespace

int32_t payload_read(FileHandle handle, void* buffer, uint16_t count) {
    if (handle != g_bound.handle || handle == kInvalidHandle)
        return dos_read(handle, buffer, count);
    int32_t position = dos_tell(handle);
    if (position < 0) return -1;
    uint32_t at = static_cast<uint32_t>(position);
    if (at >= g_bound.end) return 0;
    // With the end at 512 and the position at 500, a request for 28 bytes is cut to 12.
    uint32_t left = g_bound.end - at;
    return dos_read(handle, buffer, left < count ? static_cast<uint16_t>(left) : count);
}

uint16_t payload_read_exact(FileHandle handle, uint8_t* buffer, uint16_t count) {
    uint16_t done = 0;
    while (done < count) {
        int32_t got = payload_read(handle, buffer + done, static_cast<uint16_t>(count - done));
        if (got <= 0) break;
        done = static_cast<uint16_t>(done + got);
    }
    return done;
}

void bound_payload_reads(FileHandle handle, uint32_t end) {
    g_bound.handle = handle;
    g_bound.end = end;
}

void unbound_payload_reads() {
    bound_payload_reads(kInvalidHandle, 0);
}

bool read_install_header(FileHandle own_file, InstallHeader* header) {
    uint8_t mz_header[mz::kFixedHeaderSize];
    uint8_t bytes[install_header::kSize];
    memset(mz_header, 0, sizeof mz_header);
    memset(bytes, 0, sizeof bytes);
    unbound_payload_reads();
    payload_read_exact(own_file, mz_header, sizeof mz_header);
    // The header area's end, from the MZ header as read (zero when it was not).
    bound_payload_reads(own_file, mz::header_area_bytes(mz_header));
    uint16_t got = 0;
    if (dos_seek_start(own_file, static_cast<int32_t>(payload_offset(mz_header))) >= 0)
        got = payload_read_exact(own_file, bytes, sizeof bytes);
    decode_install_header(bytes, header);
    return header->magic2 == kInstallMagic2 && header->magic == kInstallMagic &&
           got == sizeof bytes;
}
