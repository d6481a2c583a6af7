// payload_reader.cpp: the payload walked as the installer walks it, with every length checked.
#include "lib/payload_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "driver/names.hpp"
#include "payload/container.hpp"
#include "payload/file_data.hpp"
#include "payload/lzw.hpp"
#include "platform/dos_services.hpp"
#include "platform/host/dos_names.hpp"
#include "platform/host/host.hpp"
#include "platform/memory.hpp"

namespace payload_reader {

namespace {

// The zeroth argument under which the host DOS services open the file being read.
constexpr const char kOwnFileArgument[] = "C:\\INSTUB$$.EXE";

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string quoted_name(const char* field) {
    std::string text = "\"";
    for (size_t index = 0; index < kNameBytes && field[index] != 0; ++index) {
        unsigned char code = static_cast<unsigned char>(field[index]);
        if (code < 0x20 || code >= 0x7F)
            text += "\\x" + hex(code).substr(2);
        else
            text += static_cast<char>(code);
    }
    return text + "\"";
}

// One host run around the reading, so that the DOS services start fresh and the
// installer's heap has no limit left over.
class Session {
  public:
    explicit Session(const std::string& path) {
        host::begin_run(host::RunSettings{});
        host::set_program(kOwnFileArgument, path);
        handle_ = dos_open_read(kOwnFileArgument);
    }
    ~Session() {
        if (handle_ != kInvalidHandle) dos_close(handle_);
        host::set_program("", "");
        host::end_run();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    FileHandle handle() const { return handle_; }

  private:
    FileHandle handle_ = kInvalidHandle;
};

// The reader never bounds its handle (it checks the header area itself, to name the
// offset), so this is the installer's own read loop over plain DOS reads.
bool read_exact(FileHandle handle, uint8_t* buffer, uint16_t count) {
    return payload_read_exact(handle, buffer, count) == count;
}

struct Walker {
    FileHandle handle;
    PayloadInfo* info;
    Problem* problem;

    bool fail(uint64_t offset, const std::string& what) {
        problem->offset = offset;
        problem->what = what;
        return false;
    }

    // Decodes one block of count bytes at the current position into bytes; what names it.
    bool decode_block(uint16_t count, std::vector<uint8_t>* bytes, const std::string& what) {
        int32_t start = dos_tell(handle);
        FarBlock block;
        if (!far_alloc(&block, count))
            return fail(start, what + ": no memory for " + std::to_string(count) + " bytes");
        LzwFaultReport fault;
        int16_t result = lzw_unpack_block(handle, block, count, &fault);
        bytes->assign(block.data, block.data + count);
        far_free(&block);
        int32_t end = dos_tell(handle);
        if (result == kLzwOutOfMemory)
            return fail(start, what + ": no memory for the LZW dictionary");
        if (!lzw_block_complete(result, count, fault))
            return fail(start, what + " does not decode to " + std::to_string(count) +
                                   " bytes (damaged LZW block: " + lzw_fault_text(fault.fault) +
                                   ", " + std::to_string(fault.input) + " bytes into the block, " +
                                   std::to_string(fault.output) + " decoded)");
        if (end < 0 || static_cast<uint64_t>(end) > info->file_length)
            return fail(start, what + " runs past the end of the file");
        if (static_cast<uint64_t>(end) > info->header_bytes)
            return fail(start, what + " runs " + past_header_area());
        return true;
    }

    // The installer reads nothing of its payload beyond the MZ header area.
    std::string past_header_area() const {
        return "past the MZ header area (which ends at offset " +
               std::to_string(info->header_bytes) + ") into the load image";
    }

    bool header() {
        uint8_t mz_header[mz::kFixedHeaderSize];
        if (info->file_length < mz::kFixedHeaderSize ||
            !read_exact(handle, mz_header, sizeof mz_header))
            return fail(0, "file of " + std::to_string(info->file_length) +
                               " bytes is too short for an MZ header");
        if (!mz::has_signature(mz_header)) return fail(0, "not an MZ executable");
        info->header_bytes = mz::header_area_bytes(mz_header);
        info->payload_offset = payload_offset(mz_header);

        uint8_t bytes[install_header::kSize];
        if (dos_seek_start(handle, static_cast<int32_t>(info->payload_offset)) < 0 ||
            info->payload_offset + uint64_t{install_header::kSize} > info->file_length ||
            !read_exact(handle, bytes, sizeof bytes))
            return fail(info->payload_offset, "no payload: the file ends before an install header");
        decode_install_header(bytes, &info->header);
        const InstallHeader& header = info->header;
        uint32_t at = info->payload_offset;
        if (at + uint64_t{install_header::kSize} > info->header_bytes &&
            info->header_bytes <= info->file_length)
            return fail(at, "no payload: the install header lies " + past_header_area());
        if (header.magic2 != kInstallMagic2 || header.magic != kInstallMagic)
            return fail(at, "no payload: the magic words are " + hex(header.magic) + " " +
                                hex(header.magic2) + ", not 0x1959 0x6431");
        if (header.text_size == 0 || header.text_size > install_header::kMaxTextSize)
            return fail(at + install_header::text_size,
                        "text_size " + std::to_string(header.text_size) + " is not 1 to 32767");
        if (header.revision_count < 0 || header.revision_count > revision_entry::kMaxCount)
            return fail(
                at + install_header::revision_count,
                "revision_count " + std::to_string(header.revision_count) + " is not 0 to 2978");
        if (std::memchr(header.default_dir, 0, kDefaultDirBytes) == nullptr)
            return fail(at + install_header::default_dir,
                        "default_dir has no NUL within its 80 bytes");
        if (header.variant_count < 0 || header.variant_count > kMaxVariants)
            return fail(at + install_header::variant_count,
                        "variant_count " + std::to_string(header.variant_count) + " is not 0 to 4");
        for (int variant = 0; variant < header.variant_count; ++variant)
            if (std::memchr(header.variant_name[variant], 0, kVariantNameBytes) == nullptr)
                return fail(at + install_header::variant_name + kVariantNameBytes * variant,
                            "variant " + std::to_string(variant + 1) +
                                " name has no NUL within its 64 bytes");
        return true;
    }

    bool text_block() {
        info->text_block_offset = info->payload_offset + install_header::kSize;
        if (!decode_block(info->header.text_size, &info->text, "text block")) return false;
        if (info->text.back() != 0)
            return fail(info->text_block_offset, "text block does not end with a NUL");
        for (int variant = 0; variant < selectable_variants(info->header); ++variant) {
            uint16_t start = info->header.variant_text_start[variant];
            if (start >= info->text.size() || (start > 0 && info->text[start - 1] != 0))
                return fail(info->payload_offset + install_header::variant_text_start + 2 * variant,
                            "variant_text_start of variant " + std::to_string(variant + 1) + " (" +
                                std::to_string(start) +
                                ") is not the start of a string in the text block");
        }
        return true;
    }

    bool revision_table() {
        info->revision_table_offset = static_cast<uint32_t>(dos_tell(handle));
        int16_t count = info->header.revision_count;
        if (count == 0) return true;
        std::vector<uint8_t> table;
        if (!decode_block(static_cast<uint16_t>(count * revision_entry::kSize), &table,
                          "revision table"))
            return false;
        bool open_group = false;
        for (int16_t index = 0; index < count; ++index) {
            RevisionEntry entry;
            decode_revision_entry(table.data() + index * revision_entry::kSize, &entry);
            std::string where = "revision entry " + std::to_string(index + 1) + ": ";
            uint32_t at = info->revision_table_offset;  // entries lie inside the packed block
            if (std::memchr(entry.name, 0, kNameBytes) == nullptr)
                return fail(at, where + "name has no NUL within its 13 bytes");
            if (entry.marker == 1) {
                // A group without files is never recognised; the installer simply goes on
                // to the next group, so it is no fault of the payload.
                open_group = true;
            } else if (entry.marker == 0) {
                if (!open_group) return fail(at, where + "file entry before any group header");
                if (!is_safe_file_name(entry.name))
                    return fail(at, where + "name " + quoted_name(entry.name) +
                                        " is not a plain DOS file name");
            } else {
                return fail(at,
                            where + "marker " + std::to_string(entry.marker) + " is not 0 or 1");
            }
            info->revisions.push_back(entry);
        }
        return true;
    }

    bool file_data(const FileInfo& file, bool decode) {
        const FileRecord& record = file.record;
        uint64_t data_start = file.record_offset + uint64_t{file_record::kSize};
        uint64_t data_end = data_start + static_cast<uint32_t>(record.stored_size);
        std::string where = "file " + quoted_name(record.name) + ": ";
        if (data_end > info->file_length)
            return fail(data_start, where + "its " + std::to_string(record.stored_size) +
                                        " bytes of data run past the end of the file");
        if (data_end > info->header_bytes)
            return fail(data_start, where + "its " + std::to_string(record.stored_size) +
                                        " bytes of data run " + past_header_area());
        if (record.packed == 0) {
            if (record.stored_size != record.size)
                return fail(file.record_offset + file_record::stored_size,
                            where + "stored data of " + std::to_string(record.stored_size) +
                                " bytes for a file of " + std::to_string(record.size));
        } else if (decode) {
            std::vector<uint8_t> piece;
            int32_t remaining = record.size;
            while (remaining > 0) {
                uint16_t count =
                    static_cast<uint16_t>(std::min<int32_t>(remaining, kTransferBufferBytes));
                int32_t block_start = dos_tell(handle);
                if (!decode_block(count, &piece, where + "the packed block")) return false;
                if (static_cast<uint64_t>(dos_tell(handle)) > data_end)
                    return fail(block_start, where + "packed data runs past its stored_size of " +
                                                 std::to_string(record.stored_size));
                remaining -= count;
            }
            if (static_cast<uint64_t>(dos_tell(handle)) != data_end)
                return fail(dos_tell(handle), where + "packed data ends " +
                                                  std::to_string(data_end - dos_tell(handle)) +
                                                  " bytes before its stored_size of " +
                                                  std::to_string(record.stored_size));
        }
        if (dos_seek_start(handle, static_cast<int32_t>(data_end)) < 0)
            return fail(data_end, where + "cannot seek past its data");
        return true;
    }

    bool records(bool decode) {
        for (;;) {
            int32_t at = dos_tell(handle);
            uint8_t bytes[file_record::kSize];
            if (at < 0 || static_cast<uint64_t>(at) + file_record::kSize > info->file_length ||
                !read_exact(handle, bytes, sizeof bytes))
                return fail(at, "the payload ends inside a file record: the end record is missing");
            if (static_cast<uint64_t>(at) + file_record::kSize > info->header_bytes &&
                info->header_bytes <= info->file_length)
                return fail(at, "file record " + std::to_string(info->files.size() + 1) + " lies " +
                                    past_header_area() + ": the end record is missing");
            FileInfo file;
            file.record_offset = static_cast<uint32_t>(at);
            decode_file_record(bytes, &file.record);
            const FileRecord& record = file.record;
            if (record.size == 0) {
                info->end_record_offset = file.record_offset;
                info->payload_end = file.record_offset + file_record::kSize;
                return true;
            }
            std::string where = "file record " + std::to_string(info->files.size() + 1) + ": ";
            if (record.size < 0)
                return fail(at + file_record::size,
                            where + "negative size " + std::to_string(record.size));
            if (record.stored_size < 0)
                return fail(at + file_record::stored_size,
                            where + "negative stored_size " + std::to_string(record.stored_size));
            if (!is_safe_file_name(record.name))
                return fail(at + file_record::name, where + "name " + quoted_name(record.name) +
                                                        " is not a plain DOS file name");
            if (!file_data(file, decode)) return false;
            info->files.push_back(file);
        }
    }

    // Checked after the walk, so that a file cut short is reported where the payload breaks.
    bool layout_end() {
        // A payload reaching into the load image would be loaded, and run, as code.
        if (info->payload_end > info->header_bytes)
            return fail(info->header_bytes,
                        "the payload runs " +
                            std::to_string(info->payload_end - info->header_bytes) +
                            " bytes past the MZ header into the load image");
        // Whether DOS loads the file that holds it (a file shorter than its length words, a
        // header area past its end) is DOS's loader's to say: mz_file::check_load.
        return true;
    }
};

}  // namespace

std::string problem_line(const std::string& installer, const Problem& problem) {
    return installer + ": offset " + std::to_string(problem.offset) + ": " + problem.what;
}

std::string field_text(const char* field, size_t capacity) {
    size_t length = 0;
    while (length < capacity && field[length] != 0)
        ++length;
    return std::string(field, length);
}

int selectable_variants(const InstallHeader& header) {
    return header.variant_count > 1 ? std::min<int>(header.variant_count, kMaxVariants) : 1;
}

bool read_payload(const std::string& path, Depth depth, PayloadInfo* info, Problem* problem) {
    *info = PayloadInfo();
    *problem = Problem();
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        problem->what = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        problem->what = "is not a regular file";
        return false;
    }
    Session session(path);
    if (session.handle() == kInvalidHandle) {
        problem->what = "cannot be opened";
        return false;
    }
    info->file_length = static_cast<uint64_t>(status.st_size);
    if (info->file_length > 0x7FFFFFFF) {
        problem->what = "file is over 2 GiB";
        return false;
    }
    Walker walker{session.handle(), info, problem};
    return walker.header() && walker.text_block() && walker.revision_table() &&
           walker.records(depth == Depth::everything) && walker.layout_end();
}

std::vector<SectionInfo> sections_of(const PayloadInfo& info) {
    std::vector<SectionInfo> sections;
    const std::vector<uint8_t>& text = info.text;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = position;
        while (end < text.size() && text[end] != 0)
            ++end;
        if (text[position] == 0xFF) {
            SectionInfo section;
            section.name.assign(text.begin() + position + 1, text.begin() + end);
            section.offset = static_cast<uint16_t>(position);
            sections.push_back(section);
        } else if (!sections.empty()) {
            sections.back().lines.emplace_back(text.begin() + position, text.begin() + end);
            sections.back().line_offsets.push_back(static_cast<uint16_t>(position));
        }
        position = end + 1;
    }
    // The installer's lookup: from the variant's start to the end, the first of a name wins.
    for (int variant = 0; variant < selectable_variants(info.header); ++variant) {
        uint16_t start = info.header.variant_text_start[variant];
        std::vector<std::string> seen;
        for (SectionInfo& section : sections) {
            if (section.offset < start) continue;
            if (std::find(seen.begin(), seen.end(), section.name) != seen.end()) continue;
            seen.push_back(section.name);
            section.variants.push_back(variant + 1);
        }
    }
    return sections;
}

namespace {

// One file of an extraction, decoded and checked in the target folder without a name of
// its own yet: either an unnamed file (O_TMPFILE) held open, which is linked under its name
// at the end and vanishes with the process if it never gets there, or, where the file
// system has no unnamed files (or for a name that already exists, which a link cannot
// replace), a file under a temporary name, renamed to its own at the end. An unnamed file
// costs the folder one new entry, as the installer's create does; a temporary one costs
// two entries and a removal.
struct Pending {
    std::string temporary;  // empty for an unnamed file
    int unnamed = -1;       // the unnamed file, open until it is linked
    std::string name;     // the host name it takes: the record's host form, or an existing match's
    std::string listed;   // the record's name
    std::string backup;   // the file it replaced, kept under a temporary name until the end
    bool placed = false;  // it has taken its name
};

// The host names in the folder, by the DOS name each stands for, as the installer's host
// services see them: one listing for the whole extraction, so that each file's lookup
// does not list the folder again. A host name DOS cannot see matches no record.
std::map<std::string, std::string> names_by_upper(int folder) {
    std::map<std::string, std::string> names;
    int listing_descriptor = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listing_descriptor < 0 ? nullptr : fdopendir(listing_descriptor);
    if (listing == nullptr) {
        if (listing_descriptor >= 0) close(listing_descriptor);
        return names;
    }
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // An exact upper-case name wins over another spelling, as in the host's lookup.
        std::string upper;
        if (!host::dos_name_of_host(name, &upper)) continue;
        if (name == host::host_name_of(upper))
            names[upper] = name;
        else
            names.emplace(upper, name);
    }
    closedir(listing);
    return names;
}

// Whether the file of name in folder (if any) may be replaced as the installer replaces
// it: not a read-only file, a link or a folder.
bool replaceable(int folder, const std::string& name) {
    struct stat old;
    return fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 ||
           (S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) != 0);
}

// A name for a temporary file in the target folder.
std::string temporary_name() {
    static unsigned counter = 0;
    static const std::string prefix = ".instub-" + std::to_string(getpid()) + "-";
    return prefix + std::to_string(counter++) + ".tmp";
}

// A new file in folder under a name of its own, never following a link and never opening
// anything that was already there.
int create_temporary(int folder, std::string* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporary_name();
        int descriptor = openat(folder, name->c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

bool write_all(int descriptor, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t put = write(descriptor, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

// Decodes one file's data from the payload (at its first byte) into output, checking as
// the verification does: every packed block decodes to its piece and stays inside
// stored_size, and the data ends exactly there. The empty string, or what is wrong, with
// *at moved to the block at fault, as the verification names it.
std::string decode_file(FileHandle payload, const FileInfo& file, int output, uint32_t* at) {
    const FileRecord& record = file.record;
    uint64_t data_end = file.record_offset + uint64_t{file_record::kSize} +
                        static_cast<uint32_t>(record.stored_size);
    static uint8_t piece[kTransferBufferBytes];
    // A packed file's blocks are one run, as the installer decodes them: one dictionary, and
    // reads that take no more than the file's stored data.
    LzwBlockRun run;
    if (record.packed != 0 && lzw_run_begin(&run, payload, record.stored_size) != 0)
        return "no memory for the LZW dictionary";
    std::string wrong;
    int32_t remaining = record.size;
    while (remaining > 0) {
        uint16_t count = static_cast<uint16_t>(std::min<int32_t>(remaining, kTransferBufferBytes));
        if (record.packed == 0) {
            if (!read_exact(payload, piece, count)) return "its data ends early";
        } else {
            // Before the first block the run has read nothing: that block starts the data.
            int32_t block = run.window_read ? run.next_block : dos_tell(payload);
            if (!lzw_block_complete(lzw_run_block(&run, far_from_near(piece, count), count),
                                    count)) {
                *at = static_cast<uint32_t>(block);
                wrong = "the packed block does not decode to " + std::to_string(count) +
                        " bytes (damaged LZW block)";
                break;
            }
        }
        if (!write_all(output, piece, count)) {
            wrong = std::string("cannot be written (") + std::strerror(errno) + ")";
            break;
        }
        remaining -= count;
    }
    if (record.packed != 0) lzw_run_end(&run);
    if (!wrong.empty()) return wrong;
    if (static_cast<uint64_t>(dos_tell(payload)) != data_end)
        return "packed data ends before its stored_size of " + std::to_string(record.stored_size);
    return {};
}

}  // namespace

bool extract_payload(const std::string& path, const std::string& directory, int variant,
                     std::vector<std::string>* written, Problem* problem) {
    written->clear();
    PayloadInfo info;
    // The records and lengths first; each file's data is decoded once, as it is written.
    if (!read_payload(path, Depth::records, &info, problem)) return false;
    if (variant < 1 || variant > selectable_variants(info.header)) {
        problem->offset = info.payload_offset + install_header::variant_count;
        problem->what = "variant " + std::to_string(variant) + " is not offered (variants 1 to " +
                        std::to_string(selectable_variants(info.header)) + ")";
        return false;
    }
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
        problem->offset = 0;
        problem->what = directory + ": cannot be created (" + std::strerror(errno) + ")";
        return false;
    }
    int folder = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Session session(path);
    if (folder < 0 || session.handle() == kInvalidHandle) {
        problem->what = directory + ": cannot be used";
        if (folder >= 0) close(folder);
        return false;
    }
    std::map<std::string, std::string> existing = names_by_upper(folder);
    std::vector<Pending> pending;
    // Unnamed files need /proc to be linked; each stays open until then, so they stop
    // short of the process's descriptor limit and the rest take temporary names.
    bool unnamed_files = access("/proc/self/fd", X_OK) == 0;
    size_t unnamed_open = 0, unnamed_budget = 0;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        unnamed_budget = limit.rlim_cur == RLIM_INFINITY ? 65536
                         : limit.rlim_cur > 64           ? static_cast<size_t>(limit.rlim_cur - 64)
                                                         : 0;
    // All or nothing: on a failure every file placed so far gives its name back (to the
    // file it replaced, when there was one), and every file not placed is removed.
    auto fail = [&](uint32_t offset, const std::string& what) {
        for (auto each = pending.rbegin(); each != pending.rend(); ++each) {
            if (each->unnamed >= 0) close(each->unnamed);
            if (each->placed && !each->backup.empty())
                renameat(folder, each->backup.c_str(), folder, each->name.c_str());
            else if (each->placed)
                unlinkat(folder, each->name.c_str(), 0);
            else if (!each->temporary.empty())
                unlinkat(folder, each->temporary.c_str(), 0);
            if (!each->placed && !each->backup.empty()) unlinkat(folder, each->backup.c_str(), 0);
        }
        close(folder);
        written->clear();
        problem->offset = offset;
        problem->what = what;
        return false;
    };
    for (const FileInfo& file : info.files) {
        const FileRecord& record = file.record;
        if (record.variant > 0 && record.variant != variant) continue;
        std::string name = field_text(record.name, kNameBytes);
        uint32_t data_start = file.record_offset + file_record::kSize;
        std::string where = "file \"" + name + "\": ";
        // A file of the name (in any case) is replaced, as the installer replaces it; one
        // that DOS would not replace (read-only), or a link or folder, is refused.
        // The name as the installer makes it on the host: DOS's form of the record's name
        // (upper case, code page 437), its bytes from 0x80 on as UTF-8.
        std::string dos_name = name;
        host::dos_name_of_component(name, &dos_name);
        auto found = existing.find(dos_name);
        Pending each{
            {},   -1, found == existing.end() ? host::host_name_of(dos_name) : found->second,
            name, {}, false};
        // (A name the listing did not have is checked when it turns out to be taken at the
        // end, where the link finds it.)
        if (found != existing.end() && !replaceable(folder, each.name))
            return fail(data_start, where + "cannot be created in " + directory);
        if (dos_seek_start(session.handle(), static_cast<int32_t>(data_start)) < 0)
            return fail(data_start, where + "cannot seek to its data");
        // Unnamed while the file system has them, the name is new, and descriptors are left
        // for the rest (each unnamed file stays open until the end).
        int output = -1;
        if (unnamed_files && found == existing.end() && unnamed_open < unnamed_budget) {
            output = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
            if (output >= 0) {
                each.unnamed = output;
                ++unnamed_open;
            } else {
                unnamed_files = false;
            }
        }
        if (output < 0) output = create_temporary(folder, &each.temporary);
        if (output < 0)
            return fail(data_start, where + "cannot be created in " + directory + " (" +
                                        std::strerror(errno) + ")");
        pending.push_back(each);
        uint32_t wrong_at = data_start;
        std::string wrong = decode_file(session.handle(), file, output, &wrong_at);
        std::time_t seconds = host::fat_to_time(record.file_time, record.file_date);
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        if (wrong.empty() &&
            (seconds == static_cast<std::time_t>(-1) || futimens(output, times) != 0))
            wrong = "its time stamp cannot be set";
        if (each.unnamed < 0 && close(output) != 0 && wrong.empty())
            wrong = std::string("cannot be written (") + std::strerror(errno) + ")";
        if (!wrong.empty()) return fail(wrong_at, where + wrong);
        existing[dos_name] = each.name;
    }
    // Every file decoded and checked: only now do they take their names.
    bool link_by_descriptor = true;
    for (size_t index = 0; index < pending.size(); ++index) {
        Pending& each = pending[index];
        std::string failure;
        int error = 0;
        // A file the name already stands for keeps a second name until every file is in
        // place, so that a failure can give it back. (Placed over by rename, never written
        // through: another hard link to it keeps its data either way.)
        struct stat old;
        if (fstatat(folder, each.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!replaceable(folder, each.name)) {
                failure = "cannot be replaced";
                error = EEXIST;
            } else {
                each.backup = temporary_name();
                if (linkat(folder, each.name.c_str(), folder, each.backup.c_str(), 0) != 0) {
                    error = errno;
                    each.backup.clear();
                    failure = "cannot be replaced (the old file cannot be kept meanwhile)";
                }
            }
        }
        if (failure.empty() && each.unnamed >= 0) {
            // Linked by its descriptor where the kernel lets this process do so (older ones
            // ask for CAP_DAC_READ_SEARCH and answer ENOENT), else through /proc, which needs
            // no privilege. A name that appeared since the listing is replaced, as a rename
            // would: the file is linked under a temporary name first and renamed over it.
            auto link_as = [&](const std::string& target) {
                if (link_by_descriptor) {
                    if (linkat(each.unnamed, "", folder, target.c_str(), AT_EMPTY_PATH) == 0)
                        return true;
                    if (errno != ENOENT) return false;
                    link_by_descriptor = false;
                }
                std::string link = "/proc/self/fd/" + std::to_string(each.unnamed);
                return linkat(AT_FDCWD, link.c_str(), folder, target.c_str(), AT_SYMLINK_FOLLOW) ==
                       0;
            };
            bool linked = link_as(each.name);
            error = linked ? 0 : errno;
            if (error == EEXIST && !replaceable(folder, each.name)) {
                failure = "cannot be replaced";
            } else if (error == EEXIST) {
                each.temporary = temporary_name();
                linked = link_as(each.temporary);
                error = linked ? 0 : errno;
                if (!linked) each.temporary.clear();
            }
            if (!linked && failure.empty()) failure = "cannot be linked into place";
            if (close(each.unnamed) != 0 && failure.empty()) {
                error = errno;
                failure = "cannot be written";
            }
            each.unnamed = -1;
        }
        if (failure.empty() && !each.temporary.empty()) {
            if (renameat(folder, each.temporary.c_str(), folder, each.name.c_str()) != 0) {
                error = errno;
                failure = "cannot be renamed into place";
            } else {
                each.temporary.clear();
            }
        }
        if (failure.empty()) each.placed = true;
        if (!failure.empty()) {
            std::string what =
                "file \"" + each.name + "\": " + failure + " (" + std::strerror(error) + ")";
            return fail(0, what);
        }
        written->push_back(each.listed);
    }
    // Everything in place: the files replaced go.
    for (const Pending& each : pending)
        if (!each.backup.empty()) unlinkat(folder, each.backup.c_str(), 0);
    close(folder);
    return true;
}

}  // namespace payload_reader
