// mz_file.cpp: an MZ program's length words and load image, read as DOS reads them.
#include "lib/mz_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/payload_builder.hpp"
#include "payload/format.hpp"

namespace mz_file {

namespace {

// pread may return fewer bytes than asked, so the loop goes on from done until count is reached.
// End of file before that is a failure, so true means the whole buffer is filled. The descriptor's
// own position does not move.
bool read_at(int descriptor, uint8_t* buffer, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t got =
            pread(descriptor, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool read_layout(int descriptor, Layout* layout) {
    *layout = Layout();
    struct stat info;
    if (fstat(descriptor, &info) != 0) return false;
    layout->file_length = static_cast<uint64_t>(info.st_size);
    uint8_t header[mz::kFixedHeaderSize];
    if (layout->file_length < sizeof header || !read_at(descriptor, header, sizeof header, 0))
        return false;
    if (!mz::has_signature(header)) return false;
    layout->header_bytes = load_u16le(header + mz::kHeaderParagraphsWord) * mz::kParagraphBytes;
    layout->pages = load_u16le(header + mz::kPageCountWord);
    layout->mz_length = mz::length_from_words(header);
    return true;
}

uint64_t missing_code_bytes(const Layout& layout) {
    // Only bytes of the load image count as missing, not a gap in the header area. With
    // header_bytes 512 and mz_length 2048, a 1500-byte file lacks 548 bytes; a 300-byte file lacks
    // 1536, since present_end is raised to 512.
    uint64_t image_start = std::min<uint64_t>(layout.header_bytes, layout.mz_length);
    uint64_t present_end = std::max(layout.file_length, image_start);
    return layout.mz_length > present_end ? layout.mz_length - present_end : 0;
}

bool read_load_image(int descriptor, const Layout& layout, std::vector<uint8_t>* image) {
    uint64_t end = std::min(layout.mz_length, layout.file_length);
    image->clear();
    // A file that holds no image bytes gives success with an empty image. The test also keeps the
    // unsigned subtraction below from wrapping around.
    if (end <= layout.header_bytes) return true;
    image->resize(static_cast<size_t>(end - layout.header_bytes));
    return read_at(descriptor, image->data(), image->size(), layout.header_bytes);
}

std::string cut_refusal(const Layout& layout) {
    uint64_t missing = missing_code_bytes(layout);
    if (missing == 0) return {};
    return "cut: DOS would start " + std::to_string(missing) + " bytes of code that are not there";
}

ProgramImage read_program_image(const std::string& path) {
    ProgramImage result;
    // O_NONBLOCK keeps the open from waiting for a writer when path names a FIFO.
    int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return result;
    Layout layout;
    std::vector<uint8_t> image;
    if (read_layout(descriptor, &layout)) {
        result.cut = cut_refusal(layout);
        size_t at = 0;
        // A cut program gets no title: the image is read only when the refusal is empty.
        if (result.cut.empty() && read_load_image(descriptor, layout, &image) &&
            pack::find_stub_title(image.data(), image.size(), &at) == pack::TitleSearch::found)
            result.title.assign(reinterpret_cast<const char*>(image.data()) + at,
                                title_block::kTextBytes);
    }
    close(descriptor);
    return result;
}

}  // namespace mz_file
