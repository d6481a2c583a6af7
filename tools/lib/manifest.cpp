// manifest.cpp: reading a manifest with toml++ and checking it against the payload format.
#include "lib/manifest.hpp"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "driver/dialog.hpp"
#include "lib/dos_names.hpp"
#include "lib/lzw_encode.hpp"
#include "lib/messages.hpp"
#include "lib/texts.hpp"
#include "payload/crc32.hpp"
#include "payload/format.hpp"
#include "ui/field.hpp"

namespace pack {

namespace {

// Compared with the length after conversion to code page 437, where every character is one byte,
// so an accented letter counts once although UTF-8 spells it with two.
constexpr size_t kMaxTitleCharacters = 40;
// One below the size constant, so the longest text accepted still leaves a byte of it over; the
// variant name limit below works the same way.
constexpr size_t kMaxDefaultDirBytes = kDefaultDirBytes - 1;
constexpr size_t kMaxVariantNameBytes = kVariantNameBytes - 1;

// Thrown inside the reader to leave with one message; caught in load_manifest.
struct ManifestError {
    // The finished line with name, line number and reason, as Reader::fail builds it;
    // load_manifest hands it on unchanged.
    std::string message;
};

class Reader {
  public:
    // folder must be empty or end in a slash, as folder_of returns it, because path_of joins by
    // plain concatenation.
    Reader(std::string display_name, std::string folder)
        : display_name_(std::move(display_name)), folder_(std::move(folder)) {}

    [[noreturn]] void fail(int line, const std::string& what) const {
        throw ManifestError{display_name_ + ":" + std::to_string(std::max(line, 1)) + ": " + what};
    }
    // Takes the line where the node begins, so pass the value at fault rather than the table
    // around it whenever there is one.
    [[noreturn]] void fail(const toml::node& node, const std::string& what) const {
        fail(static_cast<int>(node.source().begin.line), what);
    }

    // An absolute path is returned as it stands; anything else is taken from the manifest's
    // folder, not from the current directory. With the folder "disk/", "data/A.EXE" becomes
    // "disk/data/A.EXE".
    std::string path_of(const std::string& relative) const {
        if (!relative.empty() && relative[0] == '/') return relative;
        return folder_ + relative;
    }

    // Refuses keys the schema does not know, so that a misspelt key is not ignored.
    void check_keys(const toml::table& table, std::initializer_list<const char*> known,
                    const std::string& where) const {
        for (const auto& [key, value] : table) {
            bool found = false;
            for (const char* each : known)
                found = found || key.str() == each;
            if (found) continue;
            std::string nearest = messages::nearest_word(std::string(key.str()), known);
            fail(value, where + "unknown key \"" + std::string(key.str()) + "\"" +
                            (nearest.empty() ? "" : ": did you mean " + nearest + "?"));
        }
    }

    // Null means the key is absent; whether that is an error or selects a default is the caller's
    // decision. The pointer leads into the table and is good only as long as the parsed root
    // lives.
    const toml::node* get(const toml::table& table, const char* key) const {
        return table.get(key);
    }

    // Returns the text as the manifest spells it, in UTF-8; what goes into the payload as text
    // passes through cp437_of instead.
    std::string string_of(const toml::node& node, const std::string& what) const {
        const auto* value = node.as_string();
        if (value == nullptr) fail(node, what + " must be a string");
        return value->get();
    }

    // A float, a boolean or a number in quotes is refused. The range is left to the caller, which
    // must check it before narrowing the 64-bit value to a record's field.
    int64_t integer_of(const toml::node& node, const std::string& what) const {
        const auto* value = node.as_integer();
        if (value == nullptr) fail(node, what + " must be an integer");
        return value->get();
    }

    // UTF-8 text of the manifest as the installer's code page 437 bytes.
    std::string cp437_of(const toml::node& node, const std::string& what, size_t max_bytes) const {
        // Conversion comes first because the two checks after it work on the converted bytes,
        // while the messages quote the text as it was written.
        std::string text = string_of(node, what);
        std::string cp437;
        std::string why;
        if (!utf8_to_cp437(text, &cp437, &why)) fail(node, what + " \"" + text + "\": " + why);
        // The loop variable must be unsigned: as a signed char every code from 0x80 up would be
        // negative, hence below 0x20, and accented letters would be refused as control characters.
        for (unsigned char code : cp437)
            if (code < 0x20 || code == 0x7F)
                fail(node, what + " \"" + text + "\" holds a control character");
        // The limit itself is allowed: with max_bytes 40 a text of 40 characters passes and one of
        // 41 fails. An empty text passes too, so callers that need one must check for it.
        if (cp437.size() > max_bytes)
            fail(node, what + " \"" + text + "\" has " + std::to_string(cp437.size()) +
                           " characters, over " + std::to_string(max_bytes));
        return cp437;
    }

    const std::string& display_name() const { return display_name_; }

  private:
    std::string display_name_;
    std::string folder_;
};

// Call it directly after the call that failed, before anything else can change errno.
std::string system_reason() {
    return std::strerror(errno);
}

// Every regular file in folder, by name.
std::vector<std::string> regular_files(const std::string& folder, std::string* why) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    // An empty result alone does not mean failure, since a folder may hold no regular files.
    // Callers pass an empty why and look at whether it was filled.
    if (listing == nullptr) {
        *why = system_reason();
        return names;
    }
    while (dirent* entry = readdir(listing)) {
        // Copied at once, because the entry may be overwritten by the next readdir on the same
        // listing.
        std::string name = entry->d_name;
        struct stat info;
        // stat follows symbolic links, so a link to a regular file counts as one. Subfolders, "."
        // and "..", and entries that cannot be examined, such as a dangling link, are passed over
        // silently.
        if (stat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.push_back(name);
    }
    closedir(listing);
    // readdir promises no order; sorting keeps the records built from a folder in the same order
    // on every host.
    std::sort(names.begin(), names.end());
    return names;
}

// The length and CRC-32 of an earlier version's file, read a piece at a time: such a file
// is only measured, and may be far larger than anything an installer carries. false with
// why ("cannot be read (...)" or "is over 4 GiB") set.
bool size_and_crc_of(const std::string& path, uint32_t* size, uint32_t* crc, std::string* why) {
    InputFile input;
    if (!open_input(path, &input, why)) {
        *why = "cannot be read (" + *why + ")";
        return false;
    }
    // The length has to fit the 32-bit size field. A larger file skips the loop through good, yet
    // still reaches the close below.
    bool good = input.size <= 0xFFFFFFFFu;
    if (!good) *why = "is over 4 GiB";
    // 0x8000 bytes keep each count within the 16 bits it is cast to for crc32_update; a piece of
    // 65536 would be passed as 0.
    std::vector<uint8_t> piece(0x8000);
    // CRC-32 starts from all ones and is complemented at the end. For an empty file the loop does
    // not run and the result is ~0xFFFFFFFF, which is 0.
    uint32_t state = 0xFFFFFFFFu;
    for (uint64_t done = 0; good && done < input.size;) {
        // The offset is given explicitly, so repeating an interrupted read asks for the same bytes
        // again, and a short read only advances done by what arrived. The min stops at the size
        // found on opening, even if the file has grown since.
        ssize_t got =
            pread(input.descriptor, piece.data(),
                  static_cast<size_t>(std::min<uint64_t>(piece.size(), input.size - done)),
                  static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes before the expected size means that the file became shorter; without this
        // exit the loop would ask for the same offset for ever.
        if (got <= 0) {
            *why = "cannot be read (" + (got < 0 ? system_reason() : "it shrank while read") + ")";
            good = false;
            break;
        }
        state = crc32_update(state, piece.data(), static_cast<uint16_t>(got));
        done += static_cast<uint64_t>(got);
    }
    // Every path after a successful open comes through here, as the descriptor belongs to this
    // function. size and crc are written on failure as well and mean something only when true is
    // returned.
    close(input.descriptor);
    *size = static_cast<uint32_t>(input.size);
    *crc = ~state;
    return good;
}

// Fills the menu's variant names and keeps the line of each for later messages. It has to run
// before read_files and read_required_kb, which take the range of variant numbers from
// variant_count. Without a [[variant]] the plan is left as it was.
void read_variants(const Reader& reader, const toml::table& root, PayloadPlan* plan,
                   std::array<int, 4>* lines) {
    const toml::node* node = reader.get(root, "variant");
    if (node == nullptr) return;
    const toml::array* variants = node->as_array();
    // Once this has passed, every element is a table, so the as_table() in the loop cannot give
    // null.
    if (variants == nullptr || !variants->is_array_of_tables())
        reader.fail(*node, "variant must be an array of tables ([[variant]])");
    // Indexes count from 0, so element kMaxVariants is the first one too many, and it exists
    // because the size is above the limit. The check also keeps the loop inside the fixed slots of
    // lines and variant_name.
    if (variants->size() > static_cast<size_t>(kMaxVariants))
        reader.fail((*variants)[kMaxVariants], "a 5th variant: the installer offers at most 4");
    plan->variant_count = static_cast<int16_t>(variants->size());
    for (size_t index = 0; index < variants->size(); ++index) {
        const toml::table& variant = *(*variants)[index].as_table();
        (*lines)[index] = static_cast<int>(variant.source().begin.line);
        std::string where = "variant " + std::to_string(index + 1) + ": ";
        reader.check_keys(variant, {"name"}, where);
        const toml::node* name = reader.get(variant, "name");
        if (name == nullptr) reader.fail(variant, where + "name is required");
        plan->variant_name[index] = reader.cp437_of(*name, where + "name", kMaxVariantNameBytes);
        // A longer name runs past the menu's highlight bar and over the window's edge.
        if (plan->variant_name[index].size() > static_cast<size_t>(kMenuNameColumns))
            reader.fail(*name, where + "name \"" + reader.string_of(*name, "name") + "\" has " +
                                   std::to_string(plan->variant_name[index].size()) +
                                   " characters, over the " + std::to_string(kMenuNameColumns) +
                                   " of the menu's column");
    }
}

// The words are matched exactly, in lower case. "auto" becomes Storage::smaller, which makes no
// choice here; least_installer_bytes counts the smaller of both forms for it.
Storage read_storage(const Reader& reader, const toml::node& node, const std::string& where) {
    std::string storage = reader.string_of(node, where + "storage");
    if (storage == "stored") return Storage::stored;
    if (storage == "packed") return Storage::packed;
    if (storage == "auto") return Storage::smaller;
    reader.fail(node, where + "storage \"" + storage + "\" is none of stored, packed, auto");
}

// Sets the file's stamp from the manifest's own value, so that it does not depend on the source's
// modification time or on the host's time zone.
void read_time(const Reader& reader, const toml::node& node, const std::string& where,
               FileEntry* file) {
    // The time of day starts at zero because a value that is only a date sets no time: 1994-03-01
    // is stamped as midnight of that day.
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (const auto* value = node.as_date_time()) {
        const toml::date_time& stamp = value->get();
        // A DOS stamp carries no zone, so an offset is refused rather than dropped or converted.
        if (stamp.offset)
            reader.fail(node, where + "time must be a local date-time, without offset");
        year = stamp.date.year;
        month = stamp.date.month;
        day = stamp.date.day;
        hour = stamp.time.hour;
        minute = stamp.time.minute;
        second = stamp.time.second;
    } else if (const auto* date = node.as_date()) {
        year = date->get().year;
        month = date->get().month;
        day = date->get().day;
    } else {
        reader.fail(node, where + "time must be a local date-time like 1994-03-01T12:00:00");
    }
    if (!dos_time_stamp(year, month, day, hour, minute, second, &file->file_time, &file->file_date))
        reader.fail(node, where + "time must lie between 1980 and 2107 to be a DOS time stamp");
}

// The least a source of size bytes adds to an installer, whatever its bytes: its record and
// its data stored, or packed as tightly as LZW can pack anything.
uint64_t least_installer_bytes(uint64_t size, Storage storage) {
    // For 16384 bytes the bound is 181 codes, as 181 * 182 / 2 = 16471 is the first such sum to
    // reach 16384, and 181 * 9 bits round up to 204 bytes. For 1 byte it is 2 bytes, so with
    // "auto" the stored form counts there.
    uint64_t packed = lzw_best_case_file_bytes(size);
    uint64_t data = storage == Storage::stored   ? size
                    : storage == Storage::packed ? packed
                                                 : std::min(size, packed);
    return file_record::kSize + data;
}

// Reads a [[file]] source into file->data. Before a byte is read, the source must be a
// regular file (a FIFO would block for ever) whose least share of the installer, added to
// *least_bytes (the sources before it), stays within the installer's limit: a source too
// large to fit is refused unread, however large it is.
InputFile read_source(const Reader& reader, const toml::node& source, const std::string& where,
                      const std::string& path, FileEntry* file, uint64_t* least_bytes) {
    // Returned for its size, modification time and identity only: its descriptor is closed by the
    // time the caller gets it.
    InputFile input;
    std::string why;
    if (!open_input(path, &input, &why))
        reader.fail(source, where + "cannot be read (" + why + ")");
    // Relies on the size found on opening and on the storage already set in file, so read_files
    // must have applied the entry's storage key before calling.
    uint64_t least = least_installer_bytes(input.size, file->storage);
    *least_bytes += least;
    // Failures after the open are gathered here instead of thrown at once, because the descriptor
    // has to be closed before the exception leaves. The order of the chain matters: read_input is
    // reached only when both limits hold, and the file's own size is tested before the sum so that
    // earlier files are not blamed for it.
    std::string refusal;
    if (least > kMaxInstallerBytes)
        refusal = "is " + std::to_string(input.size) + " bytes, more than an installer can hold (" +
                  std::to_string(kMaxInstallerBytes) +
                  " bytes) even packed as tightly as LZW packs";
    else if (*least_bytes > kMaxInstallerBytes)
        refusal = "with the files before it, more than an installer can hold (" +
                  std::to_string(kMaxInstallerBytes) +
                  " bytes) even packed as tightly as LZW packs";
    else if (!read_input(input, &file->data, &why))
        refusal = "cannot be read (" + why + ")";
    else if (file->data.empty())
        refusal =
            "is empty: a file of length 0 cannot be carried (its record would read as the "
            "end record)";
    else if (file->data.size() > 0x7FFFFFFF)
        refusal = "is over the 2147483647 bytes a record can hold";
    close(input.descriptor);
    if (!refusal.empty()) reader.fail(source, where + refusal);
    return input;
}

// A file's stamp without time = ...: its modification time in the packer's local time, as
// DOS stamps a file in the local time of its clock. A build that sets SOURCE_DATE_EPOCH asks
// for bytes that do not depend on when or where it runs: the time is then no later than
// that moment, and taken in UTC.
void source_time(const Reader& reader, const toml::node& at, const std::string& where,
                 const InputFile& info, FileEntry* file) {
    std::tm local{};
    time_t seconds = info.modified;
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    bool reproducible = epoch != nullptr && *epoch != 0;
    if (reproducible) {
        char* end = nullptr;
        errno = 0;
        long long limit = std::strtoll(epoch, &end, 10);
        if (errno != 0 || *end != 0 || limit < 0)
            reader.fail(at, where + "SOURCE_DATE_EPOCH \"" + epoch +
                                "\" is not a number of seconds since 1970");
        seconds = std::min<long long>(seconds, limit);
    }
    if ((reproducible ? gmtime_r(&seconds, &local) : localtime_r(&seconds, &local)) == nullptr ||
        !dos_time_stamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, &file->file_time, &file->file_date))
        reader.fail(at, where +
                            "modification time is outside 1980 to 2107, which "
                            "DOS time stamps cannot hold (give time = ...)");
}

// The patterns of glob or exclude: one string or an array of them.
std::vector<std::string> patterns_of(const Reader& reader, const toml::node* node,
                                     const std::string& what) {
    std::vector<std::string> patterns;
    if (node == nullptr) return patterns;
    if (const toml::array* list = node->as_array()) {
        for (const toml::node& each : *list)
            patterns.push_back(reader.string_of(each, what + " entries"));
        if (patterns.empty()) reader.fail(*node, what + " is an empty list");
    } else {
        patterns.push_back(reader.string_of(*node, what + " (a pattern or a list of patterns)"));
    }
    return patterns;
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& name) {
    for (const std::string& pattern : patterns)
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    return false;
}

// What file managers and systems leave in folders, never part of a product.
bool is_system_litter(const std::string& name) {
    std::string lower = name;
    for (char& each : lower)
        if (each >= 'A' && each <= 'Z') each = static_cast<char>(each + 32);
    return name[0] == '.' || lower == "thumbs.db" || lower == "desktop.ini" ||
           lower == "ehthumbs.db";
}

// The files of a folder entry: its regular files whose names match a glob pattern (any
// case; all of them without glob) and no exclude pattern, by their DOS names. System
// litter is left out with one note, and each subfolder is reported, since the installer
// installs into one folder. Every host name that is no DOS 8.3 name is listed in one
// refusal, each with the [[file]] entry that would carry it under a name of the
// packager's choosing.
std::vector<std::pair<std::string, std::string>> folder_sources(
    const Reader& reader, const toml::node& at, const std::string& folder_text,
    const std::vector<std::string>& globs, const std::vector<std::string>& excludes,
    Manifest* manifest) {
    std::string folder = reader.path_of(folder_text);
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr)
        reader.fail(at, "file from \"" + folder_text + "\": the folder cannot be read (" +
                            system_reason() + ")");
    std::vector<std::string> entries, subfolders, litter;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if ((!globs.empty() && !matches_any(globs, name)) || matches_any(excludes, name)) continue;
        struct stat info;
        if (stat((folder + "/" + name).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            if (!is_system_litter(name)) subfolders.push_back(name);
        } else if (S_ISREG(info.st_mode)) {
            (is_system_litter(name) ? litter : entries).push_back(name);
        }
    }
    closedir(listing);
    std::sort(entries.begin(), entries.end());
    std::sort(subfolders.begin(), subfolders.end());
    std::sort(litter.begin(), litter.end());
    int line = static_cast<int>(at.source().begin.line);
    std::string where = "file from \"" + folder_text + "\": ";
    if (!litter.empty()) {
        std::string list;
        for (const std::string& name : litter)
            list += (list.empty() ? "" : ", ") + name;
        manifest->source_warnings.push_back(
            {line,
             where + "left out " + list +
                 ", which the system and file managers leave in folders (carry one with a "
                 "[[file]] source of its own if the product needs it)",
             true});
    }
    for (const std::string& name : subfolders)
        manifest->source_warnings.push_back(
            {line,
             where + "the subfolder \"" + name +
                 "\" is not carried: the installer installs into one folder, so its files need "
                 "entries of their own ([[file]] from = \"" +
                 folder_text + "/" + name +
                 "\" puts them beside these), or exclude it (exclude = \"" + name + "\")",
             false});
    std::vector<std::pair<std::string, std::string>> named;  // DOS name, host name
    std::vector<std::string> refused;
    std::string why;
    for (const std::string& entry : entries) {
        std::string dos_name;
        if (!dos_file_name_of(entry, &dos_name, &why) || !check_dos_name(dos_name, &why)) {
            refused.push_back(entry);
            continue;
        }
        named.push_back({dos_name, entry});
    }
    if (!refused.empty()) {
        std::string list;
        for (const std::string& entry : refused)
            list += (list.empty() ? "" : "; ") + std::string("[[file]] source = \"") + folder_text +
                    "/" + entry + "\" name = \"...\"";
        reader.fail(at, where + std::to_string(refused.size()) +
                            (refused.size() == 1 ? " name is" : " names are") +
                            " not DOS 8.3; carry each under a name of its own (" + list +
                            "), move it out of the folder or exclude it");
    }
    if (named.empty()) {
        std::string glob_text;
        for (const std::string& pattern : globs)
            glob_text += (glob_text.empty() ? "" : ", ") + std::string("\"") + pattern + "\"";
        reader.fail(at, where + "no regular file" +
                            (globs.empty() ? "" : " matching " + glob_text) +
                            (excludes.empty() ? "" : " and no exclude pattern") + " in the folder");
    }
    std::sort(named.begin(), named.end());
    return named;
}

void read_files(const Reader& reader, const toml::table& root, Manifest* manifest) {
    PayloadPlan* plan = &manifest->plan;
    const toml::node* node = reader.get(root, "file");
    if (node == nullptr) return;
    const toml::array* files = node->as_array();
    if (files == nullptr || !files->is_array_of_tables())
        reader.fail(*node, "file must be an array of tables ([[file]])");
    // Highest variant a record may name: without a menu only variant 1 is ever selected.
    int variant_limit = std::max<int>(1, plan->variant_count);
    // Names already given, upper-cased, with the variant and line of each file: a later
    // file of the same name in the same installation would overwrite an earlier one.
    std::map<std::string, std::vector<std::pair<int, int>>> used;
    uint64_t least_bytes = 0;
    for (const toml::node& element : *files) {
        const toml::table& table = *element.as_table();
        int line = static_cast<int>(table.source().begin.line);
        reader.check_keys(
            table, {"source", "from", "glob", "exclude", "name", "variant", "storage", "time"},
            "file: ");
        const toml::node* source = reader.get(table, "source");
        const toml::node* from = reader.get(table, "from");
        if ((source == nullptr) == (from == nullptr))
            reader.fail(table, "file: give either source (one file) or from (a folder)");
        const toml::node* name = reader.get(table, "name");
        const toml::node* glob = reader.get(table, "glob");
        if (from != nullptr && name != nullptr)
            reader.fail(*name, "file: name is for one source; the files of a folder keep theirs");
        const toml::node* exclude = reader.get(table, "exclude");
        if (source != nullptr && glob != nullptr)
            reader.fail(*glob, "file: glob chooses files of a folder (from = ...)");
        if (source != nullptr && exclude != nullptr)
            reader.fail(*exclude, "file: exclude leaves out files of a folder (from = ...)");

        // What every file of the entry shares.
        FileEntry shared;
        std::string entry_text = source != nullptr ? reader.string_of(*source, "file: source")
                                                   : reader.string_of(*from, "file: from");
        std::string entry_where = "file \"" + entry_text + "\": ";
        // A Windows path: on the packer's system the backslash is part of a file name.
        if (entry_text.find('\\') != std::string::npos &&
            access(reader.path_of(entry_text).c_str(), F_OK) != 0) {
            std::string slashed = entry_text;
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            reader.fail(
                source != nullptr ? *source : *from,
                entry_where + "holds a backslash: use / between folders (\"" + slashed + "\")");
        }
        if (const toml::node* variant = reader.get(table, "variant")) {
            int64_t value = reader.integer_of(*variant, entry_where + "variant");
            if (value < 0 || value > variant_limit)
                reader.fail(*variant, entry_where + "variant " + std::to_string(value) +
                                          " is not 0 (every variant) or a declared variant 1 to " +
                                          std::to_string(variant_limit));
            shared.variant = static_cast<int8_t>(value);
        }
        if (const toml::node* storage = reader.get(table, "storage"))
            shared.storage = read_storage(reader, *storage, entry_where);
        const toml::node* time = reader.get(table, "time");
        if (time != nullptr) read_time(reader, *time, entry_where, &shared);

        // (DOS name, path relative to the manifest) of each file the entry carries.
        std::vector<std::pair<std::string, std::string>> members;
        std::string why;
        if (source != nullptr) {
            std::string dos_name;
            if (name != nullptr) {
                dos_name = reader.string_of(*name, entry_where + "name");
            } else {
                size_t slash = entry_text.find_last_of('/');
                dos_name = slash == std::string::npos ? entry_text : entry_text.substr(slash + 1);
            }
            std::string converted;
            if (!dos_file_name_of(dos_name, &converted, &why) || !check_dos_name(converted, &why))
                reader.fail(name != nullptr ? *name : *source,
                            entry_where + "name \"" +
                                (converted.empty() ? dos_name : cp437_to_utf8(converted)) + "\" " +
                                why + (name == nullptr ? " (give one with name = \"...\")" : ""));
            members.push_back({converted, entry_text});
        } else {
            std::vector<std::string> globs = patterns_of(reader, glob, "file: glob");
            std::vector<std::string> excludes = patterns_of(reader, exclude, "file: exclude");
            std::string folder_text = entry_text;
            while (folder_text.size() > 1 && folder_text.back() == '/')
                folder_text.pop_back();
            for (auto& [dos_name, host_name] :
                 folder_sources(reader, *from, folder_text, globs, excludes, manifest))
                members.push_back({dos_name, folder_text + "/" + host_name});
        }

        for (const auto& [dos_name, relative] : members) {
            std::string where = "file \"" + relative + "\": ";
            FileEntry file = shared;
            const toml::node& at = source != nullptr ? *source : *from;
            std::string path = reader.path_of(relative);
            InputFile info = read_source(reader, at, where, path, &file, &least_bytes);
            manifest->inputs.push_back(
                {path, static_cast<int>(at.source().begin.line), info.identity});
            file.name = dos_name;
            if (time == nullptr) source_time(reader, at, where, info, &file);
            for (const auto& [variant, earlier_line] : used[file.name])
                if (variant == 0 || file.variant == 0 || variant == file.variant)
                    reader.fail(line, where + "name \"" + cp437_to_utf8(file.name) +
                                          "\" is also installed by the file on line " +
                                          std::to_string(earlier_line));
            used[file.name].push_back({file.variant, line});
            manifest->file_lines.push_back(line);
            plan->files.push_back(std::move(file));
        }
    }
}

void read_revisions(const Reader& reader, const toml::table& root, PayloadPlan* plan,
                    int* first_line, Manifest* manifest) {
    const toml::node* node = reader.get(root, "revision");
    if (node == nullptr) return;
    const toml::array* revisions = node->as_array();
    if (revisions == nullptr || !revisions->is_array_of_tables())
        reader.fail(*node, "revision must be an array of tables ([[revision]])");
    if (!revisions->empty()) *first_line = static_cast<int>((*revisions)[0].source().begin.line);
    for (const toml::node& element : *revisions) {
        const toml::table& table = *element.as_table();
        reader.check_keys(table, {"name", "folder", "files"}, "revision: ");
        const toml::node* name = reader.get(table, "name");
        if (name == nullptr) reader.fail(table, "revision: name is required");
        RevisionRecord group;
        group.marker = 1;
        group.name = reader.cp437_of(*name, "revision name", kNameBytes - 1);
        std::string where = "revision \"" + reader.string_of(*name, "revision name") + "\": ";
        if (group.name.empty()) reader.fail(*name, "revision name is empty");
        plan->revisions.push_back(group);

        const toml::node* folder = reader.get(table, "folder");
        const toml::node* files = reader.get(table, "files");
        if ((folder == nullptr) == (files == nullptr))
            reader.fail(table, where + "give either folder or files");
        std::set<std::string> names;
        size_t first_entry = plan->revisions.size();
        if (folder != nullptr) {
            std::string folder_text = reader.string_of(*folder, where + "folder");
            std::string path = reader.path_of(folder_text);
            std::string why;
            std::vector<std::string> entries = regular_files(path, &why);
            if (!why.empty())
                reader.fail(*folder,
                            where + "folder \"" + folder_text + "\" cannot be read (" + why + ")");
            // The earlier version's own files only: the litter beside them was never part
            // of it.
            std::string litter;
            for (const std::string& entry : entries)
                if (is_system_litter(entry)) litter += (litter.empty() ? "" : ", ") + entry;
            if (!litter.empty())
                manifest->source_warnings.push_back(
                    {static_cast<int>(folder->source().begin.line),
                     where + "folder \"" + folder_text + "\": left out " + litter +
                         ", which the system and file managers leave in folders",
                     true});
            for (const std::string& entry : entries) {
                if (is_system_litter(entry)) continue;
                RevisionRecord file;
                if (!dos_file_name_of(entry, &file.name, &why) || !check_dos_name(file.name, &why))
                    reader.fail(*folder, where + "file \"" + entry + "\" in " + folder_text +
                                             ": name " + why);
                if (!names.insert(file.name).second)
                    reader.fail(*folder, where + "two files in " + folder_text + " are both " +
                                             file.name + " in DOS");
                if (!size_and_crc_of(path + "/" + entry, &file.size, &file.crc, &why))
                    reader.fail(*folder, where + "file \"" + entry + "\" " + why);
                plan->revisions.push_back(file);
            }
        } else {
            const toml::array* list = files->as_array();
            if (list == nullptr) reader.fail(*files, where + "files must be an array of tables");
            for (const toml::node& item : *list) {
                const toml::table* entry = item.as_table();
                if (entry == nullptr)
                    reader.fail(item, where + "files: each entry is a table { name, size, crc }");
                reader.check_keys(*entry, {"name", "size", "crc"}, where);
                const toml::node* file_name = reader.get(*entry, "name");
                const toml::node* size = reader.get(*entry, "size");
                const toml::node* crc = reader.get(*entry, "crc");
                if (file_name == nullptr || size == nullptr || crc == nullptr)
                    reader.fail(item, where + "files: each entry needs name, size and crc");
                RevisionRecord file;
                std::string why;
                std::string written = reader.string_of(*file_name, where + "name");
                if (!dos_file_name_of(written, &file.name, &why) ||
                    !check_dos_name(file.name, &why))
                    reader.fail(*file_name, where + "name \"" + file.name + "\" " + why);
                if (!names.insert(file.name).second)
                    reader.fail(*file_name, where + "name \"" + file.name + "\" is listed twice");
                int64_t size_value = reader.integer_of(*size, where + "size");
                int64_t crc_value = reader.integer_of(*crc, where + "crc");
                if (size_value < 0 || size_value > 0xFFFFFFFFll)
                    reader.fail(*size, where + "size must be 0 to 4294967295");
                if (crc_value < 0 || crc_value > 0xFFFFFFFFll)
                    reader.fail(*crc, where + "crc must be 0 to 0xFFFFFFFF");
                file.size = static_cast<uint32_t>(size_value);
                file.crc = static_cast<uint32_t>(crc_value);
                plan->revisions.push_back(file);
            }
        }
        // A group without files is never recognised: the update could never install.
        if (plan->revisions.size() == first_entry)
            reader.fail(folder != nullptr ? *folder : *files,
                        where + "has no files to recognise it by");
        if (plan->revisions.size() > static_cast<size_t>(revision_entry::kMaxCount))
            reader.fail(table, "the revision table has " + std::to_string(plan->revisions.size()) +
                                   " entries (groups and files), over the 2978 it can hold");
    }
}

// Takes a number from the manifest as it is, or computes one when the key is absent or "auto".
// Computing adds up file data already loaded, so read_variants and read_files must have run
// before.
void read_required_kb(const Reader& reader, const toml::node* node, PayloadPlan* plan) {
    if (node != nullptr && node->is_integer()) {
        int64_t value = node->as_integer()->get();
        if (value < 0 || value > 32767)
            reader.fail(*node, "required_kb " + std::to_string(value) + " is not 0 to 32767");
        plan->required_kb = static_cast<int16_t>(value);
        return;
    }
    // An integer has already returned above, so what arrives here is an absent key, which passes,
    // or some other type, of which only the string "auto" is accepted.
    if (node != nullptr && (!node->is_string() || node->as_string()->get() != "auto"))
        reader.fail(*node, "required_kb must be a number of KB or \"auto\"");
    // The largest variant's files, each rounded up to whole KB.
    int variants = std::max<int>(1, plan->variant_count);
    uint64_t largest = 0;
    for (int variant = 1; variant <= variants; ++variant) {
        // A file for every variant counts in each total. With 10 KB common to all, 5 KB for
        // variant 1 and 8 KB for variant 2 the totals are 15 and 18, and 18 is kept. Rounding is
        // per file: two files of 1 byte count 2 KB, one of 1025 bytes also 2.
        uint64_t total = 0;
        for (const FileEntry& file : plan->files)
            if (file.variant <= 0 || file.variant == variant)
                total += (file.data.size() + 1023) / 1024;
        largest = std::max(largest, total);
    }
    if (largest > 32767)
        reader.fail(node != nullptr ? static_cast<int>(node->source().begin.line) : 1,
                    "required_kb: the largest variant needs " + std::to_string(largest) +
                        " KB, over the 32767 the header can hold");
    plan->required_kb = static_cast<int16_t>(largest);
}

// Keeps the final slash that path_of needs: "disk/a.toml" gives "disk/". A path without a slash
// gives an empty text, so relative paths then start from the current directory.
std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// Packs a date and time into the two 16-bit DOS words: hour, minute and half seconds in 5, 6 and 5
// bits, and years since 1980, month and day in 7, 4 and 5 bits. 1994-03-01 12:00:00 gives the time
// 0x6000 and the date 0x1C61.
bool dos_time_stamp(int year, int month, int day, int hour, int minute, int second,
                    uint16_t* file_time, uint16_t* file_date) {
    // The year ends at 2107 because 127 is the most that seven bits hold above 1980. On false
    // neither output has been written.
    if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return false;
    // Two-second resolution: odd seconds round down, a leap second to 58.
    second = std::min(second, 59);
    *file_time = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
    *file_date = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
    return true;
}

bool load_manifest(const std::string& path, Manifest* manifest, std::string* error) {
    *manifest = Manifest();
    manifest->display_name = path;
    Reader reader(path, folder_of(path));
    try {
        std::vector<uint8_t> bytes;
        std::string why;
        FileIdentity identity;
        if (!read_regular_file(path, kMaxTextInputBytes, &bytes, &why, &identity))
            reader.fail(1, "cannot be read (" + why + ")");
        manifest->inputs.push_back({path, 0, identity});
        std::string encoding = wrong_encoding(
            std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4)));
        if (!encoding.empty()) reader.fail(1, encoding);
        toml::table root;
        try {
            root = toml::parse(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
        } catch (const toml::parse_error& parse_error) {
            // FILE:LINE:COLUMN: what, the form of every other message, with the column that
            // the parser knows.
            const toml::source_position& at = parse_error.source().begin;
            throw ManifestError{path + ":" + std::to_string(std::max<int>(at.line, 1)) + ":" +
                                std::to_string(std::max<int>(at.column, 1)) + ": " +
                                std::string(parse_error.description())};
        }
        reader.check_keys(
            root, {"title", "default_dir", "required_kb", "texts", "variant", "file", "revision"},
            "");
        PayloadPlan* plan = &manifest->plan;
        if (const toml::node* title = reader.get(root, "title")) {
            manifest->has_title = true;
            manifest->title_line = static_cast<int>(title->source().begin.line);
            manifest->title_cp437 = reader.cp437_of(*title, "title", kMaxTitleCharacters);
        }
        const toml::node* default_dir = reader.get(root, "default_dir");
        if (default_dir == nullptr) reader.fail(1, "default_dir is required");
        manifest->default_dir_line = static_cast<int>(default_dir->source().begin.line);
        plan->default_dir = reader.cp437_of(*default_dir, "default_dir", kMaxDefaultDirBytes);
        for (char code : plan->default_dir)
            if (is_forbidden_path_character(static_cast<uint8_t>(code)))
                reader.fail(*default_dir, std::string("default_dir holds '") + code +
                                              "', which the installer refuses in a path");
        if (!check_default_dir(plan->default_dir, &why))
            reader.fail(*default_dir,
                        "default_dir '" + cp437_to_utf8(plan->default_dir) + "': " + why);
        read_variants(reader, root, plan, &manifest->variant_lines);
        read_files(reader, root, manifest);
        read_revisions(reader, root, plan, &manifest->revision_line, manifest);
        const toml::node* required_kb = reader.get(root, "required_kb");
        read_required_kb(reader, required_kb, plan);
        if (required_kb != nullptr) {
            manifest->required_kb_line = static_cast<int>(required_kb->source().begin.line);
            manifest->required_kb_auto = !required_kb->is_integer();
        }

        const toml::node* texts_node = reader.get(root, "texts");
        if (texts_node == nullptr) reader.fail(1, "texts is required (the message sections)");
        std::string texts_path = reader.path_of(reader.string_of(*texts_node, "texts"));
        manifest->texts_line = static_cast<int>(texts_node->source().begin.line);
        std::vector<uint8_t> texts_bytes;
        if (!read_regular_file(texts_path, kMaxTextInputBytes, &texts_bytes, &why, &identity))
            reader.fail(*texts_node, "texts \"" + texts_path + "\" cannot be read (" + why + ")");
        manifest->inputs.push_back({texts_path, manifest->texts_line, identity});
        Texts texts;
        if (!parse_texts(std::string(texts_bytes.begin(), texts_bytes.end()), texts_path, &texts,
                         error))
            return false;
        for (int variant = std::max<int>(1, plan->variant_count); variant < kMaxVariants; ++variant)
            if (texts.variant_line[variant] != 0) {
                *error = texts_path + ":" + std::to_string(texts.variant_line[variant]) +
                         ": @variant " + std::to_string(variant + 1) +
                         " but the manifest declares " + std::to_string(plan->variant_count) +
                         " variants";
                return false;
            }
        plan->text = texts.block;
        manifest->texts_path = texts_path;
        manifest->texts = std::move(texts);
    } catch (const ManifestError& failure) {
        *error = failure.message;
        return false;
    }
    return true;
}

}  // namespace pack
