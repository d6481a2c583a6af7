// installer_fuzz.cpp: the whole installer, headless on the host platform, over any file.
//
// Input: the whole installer file. Each input gets a fresh folder (removed afterwards) that
// holds the installer as D:\INSTALL.EXE outside the drive map, the folder mapped as C:, and
// a folder next to it with a file that nothing may touch. The key script accepts every
// screen: Enter, sixteen times, then Esc, so that a dialog that keeps leading back to the
// directory entry still ends. Checked for every input:
//  - the run never faults, and ends without the key script running out;
//  - nothing outside C: changed: the installer file, the folder next to C: and the run's
//    folder itself hold what they held before;
//  - C: holds directories and regular files only, and the files all lie in one folder;
//  - a run that reports success (status 0 after the last key read was an Enter: only the
//    configuration offer ends that way) installed exactly what `verify` of the same bytes
//    lists for the first variant, byte for byte, as `extract` writes it. When `verify`
//    refuses the file for a packed block of a file the run passes over, the run installed
//    the records' files of that variant at their sizes. When even the records cannot be
//    listed, the refusal must lie ahead of the records (in the install header, the text
//    block or the revision table, which the installer takes as they come, or in the MZ
//    length words): the installer reads every record, so a bad record must end its run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "driver/entry.hpp"
#include "fuzz_support.hpp"
#include "lib/payload_reader.hpp"
#include "payload/format.hpp"
#include "platform/host/host.hpp"
#include "ui/run_state.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kEnterCount = 16;
constexpr const char* kOwnDosPath = "D:\\INSTALL.EXE";
constexpr const char* kKeptText = "left alone\r\n";

const std::vector<host::KeyToken>& key_script() {
    static const std::vector<host::KeyToken> tokens = [] {
        std::string script;
        for (uint32_t index = 0; index < kEnterCount; ++index)
            script += "enter ";
        script += "esc esc esc esc";
        std::vector<host::KeyToken> parsed;
        std::string error;
        fuzz::check(host::parse_key_script(script, &parsed, &error), "the key script is wrong");
        return parsed;
    }();
    return tokens;
}

std::string read_all(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream stream(path, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    fuzz::check(static_cast<bool>(stream), "cannot write a scratch file");
}

// The names directly in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The run's folder, created fresh and removed with everything in it at the end.
class Scratch {
  public:
    Scratch() {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/instub-installer-fuzz-XXXXXX";
        fuzz::check(mkdtemp(pattern.data()) != nullptr, "cannot create the scratch folder");
        root_ = pattern;
        fuzz::check(fs::create_directory(drive()) && fs::create_directory(outside()),
                    "cannot create the scratch folders");
        write_all(kept(), reinterpret_cast<const uint8_t*>(kKeptText),
                  std::char_traits<char>::length(kKeptText));
    }
    ~Scratch() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    fs::path own() const { return root_ / "INSTALL.EXE"; }
    fs::path drive() const { return root_ / "drive"; }
    fs::path outside() const { return root_ / "outside"; }
    fs::path kept() const { return outside() / "KEEP.TXT"; }
    fs::path expected() const { return root_ / "expected"; }
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

// The files below a folder by their path relative to it, and the folders that hold them.
struct Tree {
    std::map<std::string, std::string> files;  // relative path: contents
    std::vector<fs::path> file_folders;
};

Tree tree_of(const fs::path& folder) {
    Tree tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        fs::file_status status = it->symlink_status();
        fuzz::check(fs::is_directory(status) || fs::is_regular_file(status),
                    "the run left something neither a folder nor a file");
        if (!fs::is_regular_file(status)) continue;
        fs::path relative = fs::relative(it->path(), folder);
        tree.files[relative.filename().string()] = read_all(it->path());
        fs::path parent = relative.parent_path();
        if (std::find(tree.file_folders.begin(), tree.file_folders.end(), parent) ==
            tree.file_folders.end())
            tree.file_folders.push_back(parent);
    }
    fuzz::check(!error, "cannot list the drive");
    return tree;
}

// The name a file gets on the drive: what the host's DOS services make of a record's name
// is what extract makes of it too, so both are compared as they landed.
std::map<std::string, int32_t> record_sizes(const payload_reader::PayloadInfo& info) {
    std::map<std::string, int32_t> sizes;
    for (const payload_reader::FileInfo& file : info.files) {
        if (file.record.variant > 1) continue;
        std::string name = payload_reader::field_text(file.record.name, kNameBytes);
        for (char& each : name)
            if (each >= 'a' && each <= 'z') each = static_cast<char>(each - 32);
        sizes[name] = file.record.size;
    }
    return sizes;
}

// Where the records part of the payload begins is reached: the header, the text block and
// the revision table were all taken by the reader.
bool reached_records(const payload_reader::PayloadInfo& info) {
    return info.revision_table_offset != 0 &&
           info.revisions.size() == static_cast<size_t>(info.header.revision_count);
}

void check_success(const Scratch& scratch, const Tree& installed) {
    fuzz::check(installed.file_folders.size() <= 1, "the run wrote files into several folders");
    std::vector<std::string> written;
    payload_reader::Problem problem;
    if (payload_reader::extract_payload(scratch.own().string(), scratch.expected().string(), 1,
                                        &written, &problem)) {
        Tree expected = tree_of(scratch.expected());
        fuzz::check(installed.files == expected.files,
                    "the run installed other files than verify lists");
        return;
    }
    payload_reader::PayloadInfo records;
    payload_reader::Problem records_problem;
    if (payload_reader::read_payload(scratch.own().string(), payload_reader::Depth::records,
                                     &records, &records_problem)) {
        std::map<std::string, int32_t> sizes = record_sizes(records);
        fuzz::check(installed.files.size() == sizes.size(),
                    "the run installed another number of files than the records name");
        for (const auto& [name, contents] : installed.files) {
            std::string upper = name;
            for (char& each : upper)
                if (each >= 'a' && each <= 'z') each = static_cast<char>(each - 32);
            auto found = sizes.find(upper);
            fuzz::check(
                found != sizes.end() && static_cast<size_t>(found->second) == contents.size(),
                "the run installed a file no record names, or of another size");
        }
        return;
    }
    bool in_mz_words = records_problem.offset == mz::kLastPageBytesWord ||
                       records_problem.offset == mz::kHeaderParagraphsWord;
    fuzz::check(!reached_records(records) || in_mz_words,
                "the run succeeded over records that verify refuses");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch scratch;
    write_all(scratch.own(), data, size);
    const std::string own_bytes(reinterpret_cast<const char*>(data), size);

    host::clear_drives();
    std::string error;
    fuzz::check(host::map_drive('C', scratch.drive().string(), &error), "cannot map C:");
    host::set_program(kOwnDosPath, scratch.own().string());
    host::RunSettings settings;
    settings.keys = key_script();
    settings.free_kb = 8000;
    host::begin_run(settings);
    const char* arguments[] = {kOwnDosPath};
    int16_t status = installer_main(1, arguments);
    uint32_t key_reads = host::key_reads();
    // DOS gives a program's memory back when it ends; here the harness does.
    far_free(&g_state.text_block);
    far_free(&g_state.revision_table);
    host::end_run();
    host::set_program("", "");
    host::clear_drives();

    fuzz::check(status == 0 || status == 1 || status == 3, "an exit status no ending gives");
    fuzz::check(
        names_in(scratch.root()) == std::vector<std::string>{"INSTALL.EXE", "drive", "outside"},
        "the run changed the folder around C:");
    fuzz::check(read_all(scratch.own()) == own_bytes, "the run changed the installer file");
    fuzz::check(names_in(scratch.outside()) == std::vector<std::string>{"KEEP.TXT"} &&
                    read_all(scratch.kept()) == kKeptText,
                "the run changed the folder next to C:");
    Tree installed = tree_of(scratch.drive());

    bool success = status == 0 && key_reads >= 1 && key_reads <= kEnterCount;
    if (success) check_success(scratch, installed);
    return 0;
}
