// stub.cpp: the stub instub packs into when none is given, and the title constant in it.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "lib/builtin_stub.hpp"
#include "lib/payload_builder.hpp"
#include "payload/format.hpp"

namespace pack {

namespace {

// The fixed header padded to one paragraph pair, so that the load image starts at 32.
constexpr uint16_t kMinimalHeaderBytes = 32;
// The stack lies behind the image and takes 256 / 16 = 16 extra paragraphs; minimal_stub uses this
// size both for the memory request and for the stack pointer.
constexpr uint16_t kMinimalStackBytes = 256;

// mov ax, 4C00h; int 21h: end the program with status 0.
constexpr uint8_t kExitCode[] = {0xB8, 0x00, 0x4C, 0xCD, 0x21};

}  // namespace

// Builds a whole EXE in memory: the load image first, because the header needs its final size,
// then the header, then both joined.
std::vector<uint8_t> minimal_stub() {
    // The exit code has to stay first in the image, as the entry point is offset 0. The title
    // block behind it is data that is never reached, because int 21h ends the program before it.
    std::vector<uint8_t> image(std::begin(kExitCode), std::end(kExitCode));
    // The title block a packer rewrites: the marker, then 40 blanks.
    image.insert(image.end(), title_block::kMarker,
                 title_block::kMarker + title_block::kMarkerBytes);
    image.insert(image.end(), title_block::kTextBytes, ' ');
    // Rounds up to whole paragraphs, so 61 bytes become 64 and 64 stay 64. The stack then starts
    // on a paragraph boundary, and its top meets the end of the 16 extra paragraphs exactly.
    image.resize((image.size() + 15) / 16 * 16, 0);

    std::vector<uint8_t> stub(kMinimalHeaderBytes, 0);
    uint8_t* header = stub.data();
    header[mz::kSignatureWord] = 'M';
    header[mz::kSignatureWord + 1] = 'Z';
    // The length covers the header as well as the image.
    mz::store_length_words(header, kMinimalHeaderBytes + static_cast<uint32_t>(image.size()));
    store_u16le(header + mz::kRelocationCountWord, 0);
    store_u16le(header + mz::kHeaderParagraphsWord, kMinimalHeaderBytes / mz::kParagraphBytes);
    uint16_t stack_paragraphs = kMinimalStackBytes / mz::kParagraphBytes;
    store_u16le(header + mz::kMinimumExtraParagraphsWord, stack_paragraphs);
    store_u16le(header + mz::kMaximumExtraParagraphsWord, stack_paragraphs);
    // Segment 0 is relative to the load address, so the stack shares the image's segment. The
    // pointer starts at image size + 256 and grows down towards the image; a 64-byte image gives
    // 320.
    store_u16le(header + mz::kStackSegmentWord, 0);
    store_u16le(header + mz::kStackPointerWord,
                static_cast<uint16_t>(image.size() + kMinimalStackBytes));
    store_u16le(header + mz::kInstructionPointerWord, 0);
    store_u16le(header + mz::kCodeSegmentWord, 0);
    store_u16le(header + mz::kRelocationOffsetWord, mz::kFixedHeaderSize);
    stub.insert(stub.end(), image.begin(), image.end());
    return stub;
}

// Returns a copy, so a caller can write a title into it without touching the built-in bytes. A
// built-in size of 0 means there is none, and the minimal stub takes its place.
std::vector<uint8_t> default_stub() {
    BuiltinStub builtin = builtin_stub();
    if (builtin.size > 0) return std::vector<uint8_t>(builtin.data, builtin.data + builtin.size);
    return minimal_stub();
}

TitleSearch find_stub_title(const uint8_t* bytes, size_t size, size_t* text_offset) {
    // By the C library's memchr for the marker's first byte, then a compare: every run of an
    // installer looks for the title first, and std::search took some 43,000 instructions
    // over the 15 KB stub image (this, a few thousand).
    const uint8_t* end = bytes + size;
    auto search = [&](const uint8_t* from) {
        while (static_cast<size_t>(end - from) >= title_block::kMarkerBytes) {
            const void* hit =
                memchr(from, title_block::kMarker[0],
                       static_cast<size_t>(end - from) - title_block::kMarkerBytes + 1);
            if (hit == nullptr) break;
            const uint8_t* at = static_cast<const uint8_t*>(hit);
            if (memcmp(at, title_block::kMarker, title_block::kMarkerBytes) == 0) return at;
            from = at + 1;
        }
        return end;
    };
    const uint8_t* found = search(bytes);
    if (found == end ||
        static_cast<size_t>(end - found) < title_block::kMarkerBytes + title_block::kTextBytes)
        return TitleSearch::missing;
    // Two markers would leave it open which one the installer shows.
    if (search(found + 1) != end) return TitleSearch::ambiguous;
    *text_offset = static_cast<size_t>(found - bytes) + title_block::kMarkerBytes;
    return TitleSearch::found;
}

// Makes all its checks before the first write, so a refused title leaves the stub unchanged. The
// marker is kept, so a later call can replace the title.
bool set_stub_title(std::vector<uint8_t>* stub, const std::string& title_cp437,
                    std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    // Code page 437 has one byte per character, so the byte count is also the width on screen.
    if (title_cp437.size() > title_block::kTextBytes) {
        *error = "title of " + std::to_string(title_cp437.size()) + " characters is over " +
                 std::to_string(title_block::kTextBytes);
        return false;
    }
    size_t text_offset = 0;
    switch (find_stub_title(stub->data(), stub->size(), &text_offset)) {
        case TitleSearch::found:
            break;
        case TitleSearch::missing:
            *error = std::string("the stub has no title constant (\"") + title_block::kMarker +
                     "\" and " + std::to_string(title_block::kTextBytes) + " characters)";
            return false;
        case TitleSearch::ambiguous:
            *error = "the stub has more than one title constant";
            return false;
    }
    uint8_t* text = stub->data() + text_offset;
    // Blanks the whole field first, so nothing of a longer earlier title remains.
    std::memset(text, ' ', title_block::kTextBytes);
    // Centres the title; an odd blank goes to the right. In 40 characters, a title of 13 gets 13
    // blanks before it and 14 after.
    size_t left = (title_block::kTextBytes - title_cp437.size()) / 2;
    std::memcpy(text + left, title_cp437.data(), title_cp437.size());
    return true;
}

}  // namespace pack
