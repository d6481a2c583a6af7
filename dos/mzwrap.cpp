// mzwrap.cpp: wraps a flat tiny-model image into an MZ executable.
//
// Usage: mzwrap IMAGE.BIN OUTPUT.EXE [--unique TEXT]
//
// The image is the linked program from offset 100h on (objcopy -O binary). Its start-up
// code begins with a short jump over one word: the offset of the program's stack top,
// which is the memory it needs counted from the PSP. The header written here makes DOS
// load the image at PSP:0100h with CS = SS = the PSP (CS and SS 0FFF0h relative to the
// load image, which starts one paragraph-sixteen behind the PSP), IP = 100h and SP at
// that stack top, and hands over exactly that much memory: minimum and maximum
// allocation are both what lies beyond the image. No relocations: a tiny-model program
// has none. The header is 32 bytes (28 fixed and four of padding), so the relocation
// table, empty, begins at 28 where a packer inserts its payload.
//
// --unique TEXT refuses an image that does not hold TEXT exactly once: a constant that a
// packer finds by its marker must reach the image as plain bytes, and only once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "payload/format.hpp"

namespace {

constexpr uint32_t kHeaderBytes = 32;
constexpr uint32_t kParagraphBytes = dos_layout::kParagraphBytes;
constexpr uint32_t kPspBytes = psp::kBytes;
constexpr uint32_t kSegmentBytes = 0x10000;
constexpr uint16_t kPspRelativeSegment = 0xFFF0;
constexpr uint8_t kShortJump = 0xEB;

}  // namespace

int main(int argc, char** argv) {
    bool check_unique = argc == 5 && std::strcmp(argv[3], "--unique") == 0;
    if (argc != 3 && !check_unique) {
        std::fprintf(stderr, "usage: mzwrap IMAGE.BIN OUTPUT.EXE [--unique TEXT]\n");
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(input)),
                               std::istreambuf_iterator<char>());
    if (!input.eof() && input.fail()) {
        std::fprintf(stderr, "mzwrap: cannot read %s\n", argv[1]);
        return 1;
    }
    if (image.size() < 4 || image[0] != kShortJump) {
        std::fprintf(stderr, "mzwrap: %s does not begin with the start-up entry\n", argv[1]);
        return 1;
    }
    if (check_unique) {
        std::string text = argv[4];
        auto found = std::search(image.begin(), image.end(), text.begin(), text.end());
        bool once = found != image.end() &&
                    std::search(found + 1, image.end(), text.begin(), text.end()) == image.end();
        if (!once) {
            std::fprintf(stderr, "mzwrap: %s does not hold \"%s\" exactly once\n", argv[1],
                         argv[4]);
            return 1;
        }
    }
    uint32_t stack_top = image[2] | image[3] << 8;
    uint32_t image_paragraphs =
        static_cast<uint32_t>((image.size() + kParagraphBytes - 1) / kParagraphBytes);
    uint32_t memory_paragraphs = stack_top / kParagraphBytes;
    uint32_t psp_paragraphs = kPspBytes / kParagraphBytes;
    if (stack_top % kParagraphBytes != 0 || stack_top >= kSegmentBytes ||
        memory_paragraphs <= psp_paragraphs + image_paragraphs) {
        std::fprintf(stderr, "mzwrap: stack top %#x does not fit an image of %zu bytes\n",
                     stack_top, image.size());
        return 1;
    }
    uint32_t extra_paragraphs = memory_paragraphs - psp_paragraphs - image_paragraphs;

    uint32_t file_bytes = kHeaderBytes + static_cast<uint32_t>(image.size());
    std::vector<uint8_t> header(kHeaderBytes, 0);
    uint8_t* words = header.data();
    words[mz::kSignatureWord] = 'M';
    words[mz::kSignatureWord + 1] = 'Z';
    mz::store_length_words(words, file_bytes);
    store_u16le(words + mz::kRelocationCountWord, 0);
    store_u16le(words + mz::kHeaderParagraphsWord, kHeaderBytes / kParagraphBytes);
    store_u16le(words + mz::kMinimumExtraParagraphsWord, static_cast<uint16_t>(extra_paragraphs));
    store_u16le(words + mz::kMaximumExtraParagraphsWord, static_cast<uint16_t>(extra_paragraphs));
    store_u16le(words + mz::kStackSegmentWord, kPspRelativeSegment);
    store_u16le(words + mz::kStackPointerWord, static_cast<uint16_t>(stack_top));
    store_u16le(words + mz::kInstructionPointerWord, static_cast<uint16_t>(kPspBytes));
    store_u16le(words + mz::kCodeSegmentWord, kPspRelativeSegment);
    store_u16le(words + mz::kRelocationOffsetWord, mz::kFixedHeaderSize);

    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(header.data()),
                 static_cast<std::streamsize>(header.size()));
    output.write(reinterpret_cast<const char*>(image.data()),
                 static_cast<std::streamsize>(image.size()));
    output.close();
    if (!output) {
        std::fprintf(stderr, "mzwrap: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %u bytes, %u bytes of memory from the PSP\n", argv[2], file_bytes, stack_top);
    return 0;
}
