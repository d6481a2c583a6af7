// mz_file.cpp: a program file's header, length words and load image, read as DOS's
// loader reads them.
#include "lib/mz_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "lib/host_files.hpp"
#include "lib/payload_builder.hpp"
#include "payload/format.hpp"
#include "platform/dos_layout.hpp"

namespace mz_file {

bool read_load_image(int descriptor, const Layout& layout, std::vector<uint8_t>* image) {
    uint64_t end = std::min(layout.mz_length, layout.file_length);
    image->clear();
    if (end <= layout.header_bytes) return true;
    image->resize(static_cast<size_t>(end - layout.header_bytes));
    return host_files::read_at(descriptor, layout.header_bytes, image->data(), image->size()) ==
           host_files::ReadAt::done;
}

namespace {

// The largest piece MS-DOS reads of a load image at once, in paragraphs: a piece of 64 KB or
// more is cut to this.
constexpr uint32_t kPieceParagraphs = 0xFE0;
// A piece that comes back this much short or more is "bad format" to MS-DOS: the header lied.
constexpr uint32_t kShortPieceBytes = 512;
// From 2048 pages (1 MB) on, MS-DOS's 16-bit count of the image's paragraphs overflows.
constexpr uint32_t kMaxPages = 2048;
// The paragraphs of 640 KB: no load needs more and fits.
constexpr uint32_t kConventionalParagraphs = 0xA000;
// A .COM image fills one segment behind its PSP, with a word of stack at its top.
constexpr uint64_t kMaxComBytes = 0xFF00;

constexpr uint16_t kNotEnoughMemory = 8;
constexpr uint16_t kBadFormat = 11;

// DOS's answer in the words instub gives every exec error, then why.
LoadCheck refused(uint16_t error, const std::string& why) {
    LoadCheck check;
    check.load = Load::refused;
    check.dos_error = error;
    const char* name = error == kNotEnoughMemory ? "not enough memory"
                       : error == kBadFormat     ? "invalid format"
                                                 : "file not found";
    check.why = std::string("DOS cannot load it: ") + name + " (exec error " +
                std::to_string(error) + "): " + why;
    return check;
}

std::string hex_word(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// A segment word relative to the load image, as the signed paragraph count DOS adds it as
// (FFF0h is the PSP's, 16 paragraphs before the image).
int64_t relative_paragraphs(uint16_t segment) {
    return static_cast<int16_t>(segment);
}

LoadCheck with_layout(LoadCheck check, const Layout& layout) {
    check.layout = layout;
    return check;
}

}  // namespace

LoadCheck check_load(int descriptor) {
    struct stat info;
    if (fstat(descriptor, &info) != 0) return refused(kBadFormat, "the file cannot be read");
    return check_load(descriptor, info);
}

LoadCheck check_load(int descriptor, const struct stat& info) {
    Layout layout;
    layout.file_length = static_cast<uint64_t>(info.st_size);
    if (layout.file_length == 0) return refused(kBadFormat, "the file is empty");
    size_t header_bytes =
        static_cast<size_t>(std::min<uint64_t>(layout.file_length, sizeof layout.header));
    if (host_files::read_at(descriptor, 0, layout.header, header_bytes) != host_files::ReadAt::done)
        return refused(kBadFormat, "the file cannot be read");

    // Without a whole header that begins MZ or ZM, both kernels run the file's bytes as code,
    // whatever its name says.
    if (header_bytes < sizeof layout.header || !mz::has_signature(layout.header)) {
        // MS-DOS refuses a .COM image that fills its segment (FreeDOS loads the first
        // 65,280 bytes).
        if (layout.file_length >= kMaxComBytes)
            return refused(kNotEnoughMemory, "it has no MZ header, and as a .COM image its " +
                                                 std::to_string(layout.file_length) +
                                                 " bytes do not fit one segment");
        LoadCheck check;
        check.load = Load::com;
        check.why =
            "not an MZ program: DOS runs it as a .COM image (its bytes from the first one on as "
            "code), not as an installer, so nothing is installed";
        return check;
    }
    const uint8_t* header = layout.header;
    layout.header_bytes = mz::header_area_bytes(header);
    layout.pages = load_u16le(header + mz::kPageCountWord);
    layout.mz_length = mz::length_from_words(header);

    // MS-DOS counts the image in 16-bit paragraphs, whole pages less the header area, and
    // what it needs with the PSP's 16 more, each sum wrapping round as the register does: a
    // header area past the pages, or 2048 pages or more, gives a count near 64 K paragraphs
    // that it then fails to read ("Error in EXE file", as MS-DOS 4.00 answers), or a need it
    // finds no room for. (FreeDOS 1.x starts such a file over whatever memory holds.)
    uint32_t header_paragraphs = load_u16le(header + mz::kHeaderParagraphsWord);
    uint32_t image_paragraphs =
        (layout.pages * (mz::kPageBytes / mz::kParagraphBytes) - header_paragraphs) & 0xFFFF;
    uint32_t need_paragraphs = (image_paragraphs + psp::kParagraphs) & 0xFFFF;
    std::string wrapped;
    if (layout.pages >= kMaxPages)
        wrapped = " (its " + std::to_string(layout.pages) +
                  " pages, 1 MB or more, overflow DOS's count of the image)";
    else if (header_paragraphs > layout.pages * (mz::kPageBytes / mz::kParagraphBytes))
        wrapped = " (its header area of " + std::to_string(layout.header_bytes) +
                  " bytes passes the " + std::to_string(layout.pages * mz::kPageBytes) +
                  " bytes of its pages, and DOS's count of the image wraps round)";
    if (need_paragraphs > kConventionalParagraphs)
        return with_layout(
            refused(kNotEnoughMemory, "its header has DOS load " +
                                          std::to_string(uint64_t{image_paragraphs} * 16) +
                                          " bytes, more than conventional memory holds" + wrapped),
            layout);
    uint64_t image_bytes = uint64_t{image_paragraphs} * mz::kParagraphBytes;
    uint64_t present =
        layout.file_length > layout.header_bytes ? layout.file_length - layout.header_bytes : 0;

    // MS-DOS reads the image piece by piece; a piece 512 bytes short or more fails the
    // load (FreeDOS runs whatever it read).
    uint64_t left = present;
    for (uint32_t remaining = image_paragraphs; remaining != 0;) {
        uint32_t piece = remaining < 0x1000 ? remaining : kPieceParagraphs;
        uint64_t want = uint64_t{piece} * mz::kParagraphBytes;
        uint64_t got = std::min(want, left);
        left -= got;
        if (want - got >= kShortPieceBytes)
            return with_layout(
                refused(kBadFormat, "the file holds " + std::to_string(present) + " bytes of the " +
                                        std::to_string(image_bytes) +
                                        " its header has DOS load behind the header area" +
                                        wrapped),
                layout);
        remaining -= piece;
    }

    LoadCheck check;
    check.layout = layout;
    check.load = Load::exe;
    if (layout.file_length < layout.mz_length)
        check.warning = "the file is " + std::to_string(layout.mz_length - layout.file_length) +
                        " bytes shorter than its length words say; DOS loads what it holds and "
                        "starts it";

    // The entry and the stack, relative to the image's start (the PSP lies before it).
    uint16_t cs = load_u16le(header + mz::kCodeSegmentWord);
    uint16_t ip = load_u16le(header + mz::kInstructionPointerWord);
    uint16_t ss = load_u16le(header + mz::kStackSegmentWord);
    uint16_t sp = load_u16le(header + mz::kStackPointerWord);
    int64_t loaded = static_cast<int64_t>(std::min(image_bytes, present));
    int64_t entry = relative_paragraphs(cs) * mz::kParagraphBytes + ip;
    if (entry < 0 || entry >= loaded) {
        check.load = Load::astray;
        check.why = "DOS would start it at CS:IP " + hex_word(cs) + ":" + hex_word(ip) +
                    ", outside the " + std::to_string(loaded) +
                    " bytes of the load image it reads from the file: none of its code is there";
        return check;
    }
    uint16_t minimum = load_u16le(header + mz::kMinimumExtraParagraphsWord);
    uint16_t maximum = load_u16le(header + mz::kMaximumExtraParagraphsWord);
    // With both allocation words 0 DOS gives the program all the memory there is (and loads
    // it at the top of it): any stack fits.
    if (minimum != 0 || maximum != 0) {
        int64_t block_end =
            static_cast<int64_t>(image_bytes) + int64_t{minimum} * mz::kParagraphBytes;
        int64_t stack_top =
            relative_paragraphs(ss) * mz::kParagraphBytes + (sp == 0 ? 0x10000 : sp);
        if (stack_top - 2 < -int64_t{psp::kBytes} || stack_top > block_end) {
            check.load = Load::astray;
            check.why = "DOS would start it with its stack at SS:SP " + hex_word(ss) + ":" +
                        hex_word(sp) + ", outside the " + std::to_string(block_end + psp::kBytes) +
                        " bytes of memory DOS gives it at the least";
        }
    }
    return check;
}

LoadCheck check_load(const std::string& path) {
    int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return refused(2, "the file cannot be opened");
    LoadCheck check = check_load(descriptor);
    close(descriptor);
    return check;
}

ProgramImage read_program_image(const std::string& path) {
    ProgramImage result;
    int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        result.check = refused(2, "the file cannot be opened");
        return result;
    }
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        close(descriptor);
        result.check = refused(kBadFormat, "the file cannot be read");
        return result;
    }
    result = read_program_image(descriptor, info);
    close(descriptor);
    return result;
}

ProgramImage read_program_image(int descriptor, const struct stat& info) {
    ProgramImage result;
    result.check = check_load(descriptor, info);
    std::vector<uint8_t> image;
    size_t at = 0;
    if (result.check.load == Load::exe &&
        read_load_image(descriptor, result.check.layout, &image) &&
        pack::find_stub_title(image.data(), image.size(), &at) == pack::TitleSearch::found)
        result.title.assign(reinterpret_cast<const char*>(image.data()) + at,
                            title_block::kTextBytes);
    return result;
}

}  // namespace mz_file
