// payload_builder.cpp: lays out InstallHeader, text block, revision table and file entries,
// and splices the result into an MZ stub's header area.
#include "lib/payload_builder.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/lzw_encode.hpp"
#include "payload/container.hpp"
#include "payload/format.hpp"

namespace pack {

namespace {

// Copies at most capacity bytes of text into a zero-filled field; a text of capacity bytes
// or more fills the field without a NUL (the caller asked for it).
void store_text(uint8_t* field, size_t capacity, const std::string& text) {
    std::memcpy(field, text.data(), std::min(capacity, text.size()));
}

void append(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes) {
    out->insert(out->end(), bytes.begin(), bytes.end());
}

// One block of at most kLzwMaxBlockInput bytes, refused when its codes would occupy more
// than the decoder's 16-bit consumed count can re-position over.
bool encode_block(LzwBlockEncoder* encoder, const uint8_t* data, size_t size, const char* what,
                  std::vector<uint8_t>* block, std::string* error) {
    if (size > kLzwMaxBlockInput) {
        *error = std::string(what) + " of " + std::to_string(size) +
                 " bytes is over the 65535 bytes one block can decode to";
        return false;
    }
    block->resize(LzwBlockEncoder::room(size));
    uint8_t* end = encoder->encode(data, size, block->data());
    block->resize(static_cast<size_t>(end - block->data()));
    if (block->size() > kLzwMaxBlockBytes) {
        *error = std::string(what) + " packs to " + std::to_string(block->size()) +
                 " bytes, over the 65535 bytes one block may occupy";
        return false;
    }
    return true;
}

std::vector<uint8_t> encode_install_header(const PayloadPlan& plan, uint16_t text_size,
                                           uint16_t revision_count) {
    std::vector<uint8_t> header(install_header::kSize, 0);
    uint8_t* bytes = header.data();
    store_u16le(bytes + install_header::magic, kInstallMagic);
    store_u16le(bytes + install_header::magic2, kInstallMagic2);
    store_u16le(bytes + install_header::required_kb, static_cast<uint16_t>(plan.required_kb));
    store_u16le(bytes + install_header::text_size, text_size);
    store_u16le(bytes + install_header::revision_count, revision_count);
    store_text(bytes + install_header::default_dir, kDefaultDirBytes, plan.default_dir);
    store_u16le(bytes + install_header::variant_count, static_cast<uint16_t>(plan.variant_count));
    for (int variant = 0; variant < kMaxVariants; ++variant) {
        store_u16le(bytes + install_header::variant_text_start + 2 * variant,
                    plan.text.variant_text_start[variant]);
        store_text(bytes + install_header::variant_name + kVariantNameBytes * variant,
                   kVariantNameBytes, plan.variant_name[variant]);
    }
    return header;
}

// Fills the file_record::kSize bytes at bytes (zeroed by the caller).
void encode_file_record(uint8_t* bytes, int32_t size, int32_t stored_size, const std::string& name,
                        bool packed, int8_t variant, uint16_t file_time, uint16_t file_date) {
    store_u32le(bytes + file_record::size, static_cast<uint32_t>(size));
    store_u32le(bytes + file_record::stored_size, static_cast<uint32_t>(stored_size));
    store_text(bytes + file_record::name, kNameBytes, name);
    bytes[file_record::packed] = packed ? 1 : 0;
    bytes[file_record::variant] = static_cast<uint8_t>(variant);
    store_u16le(bytes + file_record::file_time, file_time);
    store_u16le(bytes + file_record::file_date, file_date);
}

// Room reserved behind a payload for insert_payload to lay a stub around it in place: the
// built-in stub is under 16 KB.
constexpr size_t kStubRoomBytes = 65536;

// No piece can pack to more than the 65535 bytes one block may occupy (a 16384-byte piece
// takes at most 24576), so a file's pieces need no check of their own.
static_assert(lzw_worst_case_bytes(kLzwPieceBytes) <= kLzwMaxBlockBytes);

// A file's packed data appended to the payload, one block per 16384-byte piece, reporting
// progress per piece, through the payload's one encoder.
void encode_file(const FileEntry& file, LzwBlockEncoder* encoder, std::vector<uint8_t>* payload,
                 const ProgressFunction& progress, uint64_t* done, uint64_t total) {
    uint64_t before = *done;
    LzwProgress piece_done;
    if (progress)
        piece_done = [&](size_t done_bytes) {
            *done = before + done_bytes;
            progress(*done, total);
        };
    encoder->encode_file_append(file.data.data(), file.data.size(), payload, piece_done);
    *done = before + file.data.size();
}

uint32_t mz_word(const std::vector<uint8_t>& image, size_t offset) {
    return load_u16le(image.data() + offset);
}

}  // namespace

TextBlock build_text_block(const std::vector<Section>& sections,
                           const std::array<size_t, 4>& start_section) {
    TextBlock text;
    std::vector<size_t> section_offset;
    for (const Section& section : sections) {
        section_offset.push_back(text.bytes.size());
        text.bytes.push_back(0xFF);
        text.bytes.insert(text.bytes.end(), section.name.begin(), section.name.end());
        text.bytes.push_back(0);
        for (const std::string& line : section.lines) {
            text.bytes.insert(text.bytes.end(), line.begin(), line.end());
            text.bytes.push_back(0);
        }
    }
    for (int variant = 0; variant < kMaxVariants; ++variant) {
        size_t index = start_section[variant];
        // A start past the last section finds nothing: the block's end.
        size_t offset = index < section_offset.size() ? section_offset[index] : text.bytes.size();
        text.variant_text_start[variant] = static_cast<uint16_t>(std::min<size_t>(offset, 0xFFFF));
    }
    return text;
}

std::vector<uint8_t> build_payload(const PayloadPlan& plan, PayloadLayout* layout,
                                   std::string* error) {
    return build_payload(plan, layout, error, ProgressFunction());
}

std::vector<uint8_t> build_payload(const PayloadPlan& plan, PayloadLayout* layout,
                                   std::string* error, const ProgressFunction& progress) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    error->clear();
    PayloadLayout local_layout;
    if (layout == nullptr) layout = &local_layout;
    *layout = PayloadLayout();

    if (plan.text.bytes.size() > 0xFFFF) {
        *error = "text block of " + std::to_string(plan.text.bytes.size()) +
                 " bytes is over the 65535 bytes text_size can hold";
        return {};
    }
    // revision_count * 22 is a 16-bit product in the installer.
    if (plan.revisions.size() * revision_entry::kSize > 0xFFFF) {
        *error = std::to_string(plan.revisions.size()) +
                 " revision entries are over the 2978 whose table fits in 65535 bytes";
        return {};
    }

    uint64_t total = 0;
    for (const FileEntry& file : plan.files)
        total += file.data.size();
    uint64_t done = 0;

    std::vector<uint8_t> payload =
        encode_install_header(plan, static_cast<uint16_t>(plan.text.bytes.size()),
                              static_cast<uint16_t>(plan.revisions.size()));
    // Room for the text, the table and the files as they are: packed data is mostly
    // smaller, so the payload is seldom moved as it grows.
    // kStubRoomBytes more, so that insert_payload seldom has to move it either.
    payload.reserve(payload.size() + plan.text.bytes.size() +
                    plan.revisions.size() * revision_entry::kSize + total +
                    (plan.files.size() + 1) * file_record::kSize + kStubRoomBytes);

    // One encoder for every block: its tables are allocated once, not per file.
    LzwBlockEncoder encoder(plan.parse);
    std::vector<uint8_t> block;
    layout->text_block = static_cast<uint32_t>(payload.size());
    if (!encode_block(&encoder, plan.text.bytes.data(), plan.text.bytes.size(), "text block",
                      &block, error))
        return {};
    append(&payload, block);

    layout->revision_table = static_cast<uint32_t>(payload.size());
    if (!plan.revisions.empty()) {
        std::vector<uint8_t> table(plan.revisions.size() * revision_entry::kSize, 0);
        for (size_t index = 0; index < plan.revisions.size(); ++index) {
            const RevisionRecord& entry = plan.revisions[index];
            uint8_t* bytes = table.data() + index * revision_entry::kSize;
            store_u32le(bytes + revision_entry::size, entry.size);
            store_u32le(bytes + revision_entry::crc, entry.crc);
            store_text(bytes + revision_entry::name, kNameBytes, entry.name);
            bytes[revision_entry::marker] = entry.marker;
        }
        if (!encode_block(&encoder, table.data(), table.size(), "revision table", &block, error))
            return {};
        append(&payload, block);
    }

    for (const FileEntry& file : plan.files) {
        if (file.data.size() > 0x7FFFFFFF) {
            *error = "file \"" + file.name + "\" is over the 2147483647 bytes a record can hold";
            return {};
        }
        // The record's room first, the data straight behind it (packed data encoded in
        // place), then the record written once its stored size is known.
        size_t record_at = payload.size();
        layout->file_records.push_back(static_cast<uint32_t>(record_at));
        payload.resize(record_at + file_record::kSize, 0);
        size_t data_at = payload.size();
        bool packed = false;
        if (file.storage == Storage::packed && !file.packed_data.empty()) {
            append(&payload, file.packed_data);
            packed = true;
            done += file.data.size();
            if (progress) progress(done, total);
        } else if (file.storage != Storage::stored) {
            encode_file(file, &encoder, &payload, progress, &done, total);
            packed = file.storage == Storage::packed || payload.size() - data_at < file.data.size();
            if (!packed) payload.resize(data_at);
        } else {
            done += file.data.size();
            if (progress) progress(done, total);
        }
        if (!packed) append(&payload, file.data);
        size_t stored_size = payload.size() - data_at;
        if (stored_size > 0x7FFFFFFF) {
            *error = "file \"" + file.name + "\" packs to more than 2147483647 bytes";
            return {};
        }
        encode_file_record(payload.data() + record_at, static_cast<int32_t>(file.data.size()),
                           static_cast<int32_t>(stored_size), file.name, packed, file.variant,
                           file.file_time, file.file_date);
    }
    layout->end_record = static_cast<uint32_t>(payload.size());
    payload.resize(payload.size() + file_record::kSize, 0);
    return payload;
}

std::vector<uint8_t> insert_payload(const std::vector<uint8_t>& stub, std::vector<uint8_t> payload,
                                    std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    error->clear();
    if (stub.size() < mz::kFixedHeaderSize || !mz::has_signature(stub.data())) {
        *error = "not an MZ executable";
        return {};
    }
    uint32_t old_header_bytes = mz_word(stub, mz::kHeaderParagraphsWord) * mz::kParagraphBytes;
    // The payload goes where the installer looks for it: right behind the relocation table.
    uint32_t table_end = payload_offset(stub.data());
    if (old_header_bytes > stub.size()) {
        *error = "MZ header size passes the end of the file";
        return {};
    }
    if (table_end > old_header_bytes ||
        mz_word(stub, mz::kRelocationOffsetWord) < mz::kFixedHeaderSize) {
        *error = "MZ relocation table does not lie inside the header";
        return {};
    }
    // A stub that already carries a payload would keep it as dead bytes behind the new one.
    if (table_end + 4 <= old_header_bytes &&
        load_u16le(stub.data() + table_end + install_header::magic) == kInstallMagic &&
        load_u16le(stub.data() + table_end + install_header::magic2) == kInstallMagic2) {
        *error = "the stub already carries a payload";
        return {};
    }
    // The load image must start on a paragraph: pad the header area, not the payload alone.
    uint64_t header_bytes = (static_cast<uint64_t>(table_end) + payload.size() + 15) / 16 * 16;
    if (header_bytes / 16 > 0xFFFF) {
        *error = "payload needs " + std::to_string(header_bytes / 16) +
                 " header paragraphs, over the 65535 the MZ header can count";
        return {};
    }
    uint64_t total = header_bytes + (stub.size() - old_header_bytes);
    if ((total + 511) / 512 > 0xFFFF) {
        *error = "installer of " + std::to_string(total) + " bytes is over the MZ page count";
        return {};
    }
    std::vector<uint8_t> out = std::move(payload);
    out.reserve(static_cast<size_t>(total));
    out.insert(out.begin(), stub.begin(), stub.begin() + table_end);
    out.resize(header_bytes, 0);
    out.insert(out.end(), stub.begin() + old_header_bytes, stub.end());
    store_u16le(out.data() + mz::kHeaderParagraphsWord,
                static_cast<uint16_t>(header_bytes / mz::kParagraphBytes));
    // Within 32 bits: the page count was checked above.
    mz::store_length_words(out.data(), static_cast<uint32_t>(total));
    return out;
}

std::vector<uint8_t> build_installer(const PayloadPlan& plan, std::string* error,
                                     const std::vector<uint8_t>* stub) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    std::vector<uint8_t> payload = build_payload(plan, nullptr, error);
    if (!error->empty()) return {};
    if (stub != nullptr) return insert_payload(*stub, std::move(payload), error);
    return insert_payload(default_stub(), std::move(payload), error);
}

}  // namespace pack
