// stub.cpp: the stub instub packs into when none is given, and the title constant in it.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "driver/entry.hpp"
#include "lib/builtin_stub.hpp"
#include "lib/payload_builder.hpp"
#include "payload/format.hpp"

namespace pack {

namespace {

// The fixed header padded to one paragraph pair, so that the load image starts at 32.
constexpr uint16_t kMinimalHeaderBytes = 32;
constexpr uint16_t kMinimalStackBytes = 256;

// mov ax, 4C00h; int 21h: end the program with status 0.
constexpr uint8_t kExitCode[] = {0xB8, 0x00, 0x4C, 0xCD, 0x21};

}  // namespace

std::vector<uint8_t> minimal_stub() {
    std::vector<uint8_t> image(std::begin(kExitCode), std::end(kExitCode));
    // The title block a packer rewrites: the marker, then 40 blanks.
    image.insert(image.end(), kTitleMarker, kTitleMarker + kTitleMarkerBytes);
    image.insert(image.end(), kTitleTextBytes, ' ');
    image.resize((image.size() + 15) / 16 * 16, 0);

    std::vector<uint8_t> stub(kMinimalHeaderBytes, 0);
    uint8_t* header = stub.data();
    header[0] = 'M';
    header[1] = 'Z';
    uint32_t total = kMinimalHeaderBytes + static_cast<uint32_t>(image.size());
    store_u16le(header + mz::kLastPageBytes, static_cast<uint16_t>(total % 512));
    store_u16le(header + mz::kPageCount, static_cast<uint16_t>((total + 511) / 512));
    store_u16le(header + mz::kRelocationCount, 0);
    store_u16le(header + mz::kHeaderParagraphs, kMinimalHeaderBytes / 16);
    uint16_t stack_paragraphs = kMinimalStackBytes / 16;
    store_u16le(header + 10, stack_paragraphs);  // minimum extra paragraphs
    store_u16le(header + 12, stack_paragraphs);  // maximum extra paragraphs
    store_u16le(header + 14, 0);                 // SS, relative to the load image
    store_u16le(header + 16, static_cast<uint16_t>(image.size() + kMinimalStackBytes));  // SP
    store_u16le(header + 20, 0);                                                         // IP
    store_u16le(header + 22, 0);                                                         // CS
    store_u16le(header + mz::kRelocationOffset, mz::kFixedHeaderSize);
    stub.insert(stub.end(), image.begin(), image.end());
    return stub;
}

std::vector<uint8_t> default_stub() {
    BuiltinStub builtin = builtin_stub();
    if (builtin.size > 0) return std::vector<uint8_t>(builtin.data, builtin.data + builtin.size);
    return minimal_stub();
}

TitleSearch find_stub_title(const uint8_t* bytes, size_t size, size_t* text_offset) {
    const uint8_t* end = bytes + size;
    const uint8_t* marker = reinterpret_cast<const uint8_t*>(kTitleMarker);
    const uint8_t* found = std::search(bytes, end, marker, marker + kTitleMarkerBytes);
    if (found == end || static_cast<size_t>(end - found) < kTitleMarkerBytes + kTitleTextBytes)
        return TitleSearch::missing;
    // Two markers would leave it open which one the installer shows.
    if (std::search(found + 1, end, marker, marker + kTitleMarkerBytes) != end)
        return TitleSearch::ambiguous;
    *text_offset = static_cast<size_t>(found - bytes) + kTitleMarkerBytes;
    return TitleSearch::found;
}

bool set_stub_title(std::vector<uint8_t>* stub, const std::string& title_cp437,
                    std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    if (title_cp437.size() > kTitleTextBytes) {
        *error = "title of " + std::to_string(title_cp437.size()) + " characters is over " +
                 std::to_string(kTitleTextBytes);
        return false;
    }
    size_t text_offset = 0;
    switch (find_stub_title(stub->data(), stub->size(), &text_offset)) {
        case TitleSearch::found:
            break;
        case TitleSearch::missing:
            *error = "the stub has no title constant (\"INSTUBT:\" and 40 characters)";
            return false;
        case TitleSearch::ambiguous:
            *error = "the stub has more than one title constant";
            return false;
    }
    uint8_t* text = stub->data() + text_offset;
    std::memset(text, ' ', kTitleTextBytes);
    size_t left = (kTitleTextBytes - title_cp437.size()) / 2;
    std::memcpy(text + left, title_cp437.data(), title_cp437.size());
    return true;
}

}  // namespace pack
