// damaged_installers.hpp: installers whose payload runs on past the MZ header area into
// the stub's load image, as no correct packer writes them, for the host and DOSBox tests.
#pragma once

#include <string>
#include <vector>

#include "lib/payload_builder.hpp"
#include "payload/container.hpp"
#include "payload/format.hpp"

namespace damaged {

inline pack::FileEntry stored_file(const std::string& name, const std::string& text) {
    pack::FileEntry entry;
    entry.name = name;
    entry.data.assign(text.begin(), text.end());
    entry.storage = pack::Storage::stored;
    entry.file_time = (10 << 11) | (20 << 5);  // 10:20:00
    entry.file_date = ((1995 - 1980) << 9) | (4 << 5) | 2;
    return entry;
}

// Three stored files for C:\GAME, the last one third_length bytes long, and every screen.
inline pack::PayloadPlan three_files(size_t third_length) {
    pack::PayloadPlan plan;
    plan.default_dir = "C:\\GAME";
    plan.variant_count = 1;
    plan.text = pack::build_text_block({
        {"welcome", {"Welcome"}},
        {"dir", {"Into?", "  %d"}},
        {"nodir", {"No."}},
        {"copyinfo", {"Ready."}},
        {"installing", {"Installing:"}},
        {"done", {"Done."}},
        {"config", {"Configure now?"}},
    });
    plan.files = {stored_file("FIRST.TXT", "first\r\n"), stored_file("SECOND.TXT", "second\r\n"),
                  stored_file("THIRD.TXT", std::string(third_length, 't'))};
    return plan;
}

// The end of the relocation table: where the stub's payload would start.
inline uint32_t table_end(const std::vector<uint8_t>& stub) {
    return payload_offset(stub.data());
}

// The zero bytes that pad the header area behind a payload of this many bytes.
inline uint32_t padding(const std::vector<uint8_t>& stub, size_t payload_bytes) {
    return (16 - (table_end(stub) + payload_bytes) % 16) % 16;
}

// A damaged installer and the file offset of the element that runs past the header area:
// the missing end record, or the data of the file that claims too much.
struct Damaged {
    std::vector<uint8_t> bytes;
    uint32_t fault;
};

// The installer without its end record: behind the last file's data come the padding of
// the header area and then the load image. The padding holds at least four zero bytes, so
// a reader that went on into it would find a record of size 0 there, an end record.
inline Damaged without_end_record(const std::vector<uint8_t>& stub) {
    for (size_t third = 10;; ++third) {
        std::string error;
        std::vector<uint8_t> payload = pack::build_payload(three_files(third), nullptr, &error);
        payload.resize(payload.size() - file_record::kSize);
        if (padding(stub, payload.size()) < 4) continue;
        return {pack::insert_payload(stub, payload, &error),
                static_cast<uint32_t>(table_end(stub) + payload.size())};
    }
}

// The installer whose last file claims 32 bytes of the load image as its own: its record's
// size and stored_size reach over the end record and the padding into the image.
inline Damaged data_into_image(const std::vector<uint8_t>& stub) {
    std::string error;
    pack::PayloadLayout layout;
    std::vector<uint8_t> payload = pack::build_payload(three_files(10), &layout, &error);
    uint32_t extra = file_record::kSize + padding(stub, payload.size()) + 32;
    uint8_t* record = payload.data() + layout.file_records[2];
    store_u32le(record + file_record::size, 10 + extra);
    store_u32le(record + file_record::stored_size, 10 + extra);
    return {pack::insert_payload(stub, payload, &error),
            table_end(stub) + layout.file_records[2] + file_record::kSize};
}

}  // namespace damaged
