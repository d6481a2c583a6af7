// lint.cpp: checking texts against the window and screens that will show them.
//
// The geometry comes from the installer's own constants: the message window
// (window.hpp), the directory field and the menu (dialog.hpp), the rows the file
// list keeps and where it moves (extract.hpp). The printer's rules are those of
// show_section: each line ends by moving the cursor to the start of the next row, so a
// section of as many lines as the window has rows scrolls its first line away; a line
// wider than the window continues over its own start, since the installer's console does
// not advance a row at the right edge.
#include "lib/lint.hpp"

#include <algorithm>

#include "driver/dialog.hpp"
#include "driver/extract.hpp"
#include "driver/screens.hpp"
#include "lib/dos_names.hpp"
#include "lib/messages.hpp"
#include "ui/escapes.hpp"
#include "ui/window.hpp"

namespace lint {

namespace {

constexpr int kWindowColumns = kMessageRight - kMessageLeft + 1;
constexpr int kWindowRows = kMessageBottom - kMessageTop + 1;

// The longest path DOS takes: a drive, its colon and 64 characters from the root on.
constexpr int kDosPathCharacters = 66;
constexpr char kConfigProgramName[] = "CONFIG.EXE";

// A screen marked update_only matters only to a payload with revisions. when_missing is the end of
// the warning printed when no section supplies the screen's text.
struct Screen {
    const char* name;
    bool update_only;
    const char* when_missing;
};

// The sections the dialog asks for, in the order it shows them (driver/screens.hpp).
constexpr Screen kScreens[] = {
    {screens::kWelcome, false, "the welcome screen will be blank"},
    {screens::kDir, false, "the directory screen will show only the field"},
    {screens::kNoDir, false, "the screen for a folder that cannot be used will be blank"},
    {screens::kRev, true, "the screen for an earlier version found will be blank"},
    {screens::kNoRev, true, "the screen for no earlier version found will be blank"},
    {screens::kNoSpace, false, "the screen for too little free space will be blank"},
    {screens::kCopyInfo, false, "the copy notice will be blank"},
    {screens::kInstalling, false, "the file list will have no heading"},
    {screens::kDone, false, "nothing will be printed below the file list"},
    {screens::kConfig, false, "the offer to start CONFIG.EXE will be blank"},
};
// Lint's list is the dialog's, screen for screen and in order.
constexpr bool same_order() {
    if (sizeof kScreens / sizeof kScreens[0] != screens::kCount) return false;
    for (int index = 0; index < screens::kCount; ++index)
        if (kScreens[index].name != screens::kInOrder[index]) return false;
    return true;
}
static_assert(same_order());

// The match is exact, including case, so "Dir" is not "dir". The pointer refers to the static
// table and stays valid; null means that no screen uses the name.
const Screen* screen_named(const std::string& name) {
    for (const Screen& each : kScreens)
        if (name == each.name) return &each;
    return nullptr;
}

// Section and variant names are held in code page 437, while warnings are UTF-8, so a name passes
// through here before it goes into a message.
std::string shown(const std::string& cp437) {
    return pack::cp437_to_utf8(cp437);
}

std::string section_text(const std::string& name) {
    return "section [" + shown(name) + "]";
}

// What a line occupies as the printer draws it, escapes at their widest.
struct LineMeasure {
    int width = 0;
    int field_column = 0;   // from 1 where the last %d puts the field; 0 without one
    int after_field = 0;    // columns printed after that %d
    bool free_kb = false;   // %f
    bool revision = false;  // %v
};

LineMeasure measure(const std::string& line, int required_kb) {
    LineMeasure result;
    int required_digits = static_cast<int>(std::to_string(required_kb).size());
    for (size_t index = 0; index < line.size(); ++index) {
        int columns = 1;
        bool placed = false;
        if (line[index] == '%') {
            if (index + 1 >= line.size()) break;  // prints nothing
            char escape = line[++index];
            // The printer's table: an escape not in it prints nothing.
            const escapes::Escape* known = escapes::find(escape);
            columns = known != nullptr ? known->widest : 0;
            if (escape == escapes::kRequiredKb) columns = required_digits;
            result.free_kb = result.free_kb || escape == escapes::kFreeKb;
            result.revision = result.revision || escape == escapes::kRevision;
            if (escape == escapes::kField) {
                result.field_column = result.width + 1;
                result.after_field = 0;
                placed = true;
            }
        }
        result.width += columns;
        if (result.field_column != 0 && !placed) result.after_field += columns;
    }
    return result;
}

class Checker {
  public:
    explicit Checker(const Subject& subject) : subject_(subject) {}

    std::vector<Warning> run() {
        check_names();
        check_missing();
        check_lines();
        check_dir();
        check_done();
        check_sizes();
        check_installing_rows();
        check_comment_lines();
        check_config_program();
        check_done_pause();
        check_default_dir();
        return std::move(warnings_);
    }

  private:
    void add(Warning::At at, size_t section, size_t line, int variant, std::string what,
             bool note = false) {
        Warning warning;
        warning.note = note;
        warning.at = at;
        warning.section = section;
        warning.line = line;
        warning.variant = variant;
        warning.what = std::move(what);
        warnings_.push_back(std::move(warning));
    }

    // Variants are counted from 0 in the code and from 1 in messages.
    std::string variant_text(int variant) const {
        return "variant " + std::to_string(variant + 1) + " (\"" +
               shown(subject_.variant_names[variant]) + "\")";
    }

    // The section variant's lookup finds for name, or -1.
    long find(int variant, const std::string& name) const {
        // The search starts at the variant's own first section and runs to the end of the list,
        // not to the next variant's start. A variant without a section of its own can therefore
        // find one that stands later, and the first match wins.
        for (size_t index = subject_.start_section[variant]; index < subject_.sections.size();
             ++index)
            if (subject_.sections[index].name == name) return static_cast<long>(index);
        return -1;
    }

    // A section is reachable if some variant's search stops exactly at it. One that is hidden
    // behind an earlier section of the same name for each variant gives false.
    bool found_by_some_variant(size_t index) const {
        for (int variant = 0; variant < subject_.variants; ++variant)
            if (find(variant, subject_.sections[index].name) == static_cast<long>(index))
                return true;
        return false;
    }

    // A section the dialog of this payload shows, and that some variant's lookup finds.
    bool is_shown(size_t index) const {
        const Screen* screen = screen_named(subject_.sections[index].name);
        return screen != nullptr && (!screen->update_only || subject_.update) &&
               found_by_some_variant(index);
    }

    void check_names() {
        for (size_t index = 0; index < subject_.sections.size(); ++index) {
            const std::string& name = subject_.sections[index].name;
            if (screen_named(name) == nullptr) {
                std::string what = section_text(name) + " is shown by no screen";
                std::vector<std::string> names;
                for (const Screen& each : kScreens)
                    names.push_back(each.name);
                std::string nearest = messages::nearest_word(name, names);
                if (!nearest.empty()) what += ": did you mean " + nearest + "?";
                add(Warning::At::section, index, 0, 0, what);
            } else if (!found_by_some_variant(index)) {
                add(Warning::At::section, index, 0, 0,
                    section_text(name) +
                        " is found by no variant: an earlier section of that name comes first "
                        "for each of them");
            }
        }
    }

    void check_missing() {
        for (const Screen& screen : kScreens) {
            if (screen.update_only && !subject_.update) continue;
            // Collected for all variants first, because the number missing decides between one
            // general warning and one for each variant.
            std::vector<int> missing;
            for (int variant = 0; variant < subject_.variants; ++variant)
                if (find(variant, screen.name) < 0) missing.push_back(variant);
            if (missing.empty()) continue;
            std::string tail = std::string(": ") + screen.when_missing;
            // Without a menu there is no variant to name, and when each variant lacks the section
            // one line says it all. Of three variants with one missing, only that one is named.
            if (!subject_.menu || static_cast<int>(missing.size()) == subject_.variants) {
                add(Warning::At::variant_start, 0, 0, -1,
                    std::string("no section [") + screen.name + "]" + tail);
                continue;
            }
            for (int variant : missing)
                add(Warning::At::variant_start, 0, 0, variant,
                    std::string("no section [") + screen.name + "] for " + variant_text(variant) +
                        tail);
        }
    }

    void check_lines() {
        for (size_t index = 0; index < subject_.sections.size(); ++index) {
            if (!is_shown(index)) continue;
            const pack::Section& section = subject_.sections[index];
            for (size_t line = 0; line < section.lines.size(); ++line) {
                LineMeasure size = measure(section.lines[line], subject_.required_kb);
                if (size.width > kWindowColumns) {
                    std::string counted;
                    if (size.free_kb)
                        counted += "%f as " +
                                   std::to_string(escapes::find(escapes::kFreeKb)->widest) +
                                   " digits";
                    if (size.revision)
                        counted += std::string(counted.empty() ? "" : ", ") + "%v as " +
                                   std::to_string(escapes::find(escapes::kRevision)->widest) +
                                   " characters";
                    add(Warning::At::line, index, line, 0,
                        "line is " + std::to_string(size.width) + " columns wide" +
                            (counted.empty() ? "" : " (" + counted + ")") + ", over the window's " +
                            std::to_string(kWindowColumns) + ": it wraps over its own start");
                }
                if (size.revision && !subject_.update)
                    add(Warning::At::line, index, line, 0,
                        "%v prints \"UNKNOWN\": this installer has no revisions to find");
            }
            int rows = static_cast<int>(section.lines.size());
            if (section.name == "installing") {
                if (rows > kInstallingKeptRows)
                    add(Warning::At::section, index, 0, 0,
                        section_text(section.name) + " has " + std::to_string(rows) +
                            " lines, over the " + std::to_string(kInstallingKeptRows) +
                            " that stay in view above the file list: the list moves over the "
                            "rest");
            } else if (section.name != "done" && rows > kWindowRows - 1) {
                int lost = rows - (kWindowRows - 1);
                add(Warning::At::section, index, 0, 0,
                    section_text(section.name) + " has " + std::to_string(rows) +
                        " lines, over the " + std::to_string(kWindowRows - 1) +
                        " that the window's " + std::to_string(kWindowRows) +
                        " rows keep (each line ends by moving down a row): the first " +
                        std::to_string(lost) + (lost == 1 ? " scrolls" : " scroll") +
                        " out of view");
            }
        }
    }

    void check_dir() {
        // Several variants can find the same section; remembering its index keeps its warnings
        // from being repeated.
        std::vector<long> seen;
        for (int variant = 0; variant < subject_.variants; ++variant) {
            long index = find(variant, "dir");
            if (index < 0 || std::find(seen.begin(), seen.end(), index) != seen.end()) continue;
            seen.push_back(index);
            const pack::Section& section = subject_.sections[index];
            // The number of lines is no valid line index, so it serves as the mark for no %d
            // found.
            size_t field_line = section.lines.size();
            LineMeasure field;
            for (size_t line = 0; line < section.lines.size(); ++line) {
                LineMeasure size = measure(section.lines[line], subject_.required_kb);
                // The loop does not stop at the first hit: a later line with %d replaces an
                // earlier one, just as measure keeps the last %d within a line.
                if (size.field_column != 0) {
                    field_line = line;
                    field = size;
                }
            }
            size_t at = static_cast<size_t>(index);
            if (field_line == section.lines.size()) {
                add(Warning::At::section, at, 0, 0,
                    "section [dir] has no %d: the directory field is drawn at window column " +
                        std::to_string(kDefaultFieldColumn) + ", row " +
                        std::to_string(kDefaultFieldRow) + ", over whatever text is there");
                continue;
            }
            // Columns count from 1, so a field at column 1 has the whole window. In a window 60
            // columns wide, a field at column 50 has 60 - 50 + 1 = 11 cells. The result can be
            // zero or negative when the text before %d already fills the line, which is why the
            // message clamps it.
            int cells = kWindowColumns - field.field_column + 1;
            if (cells < kDirectoryFieldWidth)
                add(Warning::At::line, at, field_line, 0,
                    "%d puts the directory field at column " + std::to_string(field.field_column) +
                        ", leaving " + std::to_string(std::max(cells, 0)) + " of its " +
                        std::to_string(kDirectoryFieldWidth) +
                        " cells before the window's edge: the rest wraps over the line's start");
            if (field.after_field > 0)
                add(Warning::At::line, at, field_line, 0,
                    "text after %d lies where the directory field is drawn and is hidden by it");
        }
    }

    // "done" is printed below the file list without clearing the window: when the list and
    // it reach past the bottom row, the window scrolls and takes the top rows with it.
    void check_done() {
        // Unlike in check_dir, a section is remembered only once it has been warned about. One
        // that fits below one variant's list must still be tested with the next variant, which may
        // install more files.
        std::vector<long> seen;
        for (int variant = 0; variant < subject_.variants; ++variant) {
            long index = find(variant, "done");
            if (index < 0 || std::find(seen.begin(), seen.end(), index) != seen.end()) continue;
            long heading = find(variant, "installing");
            // The list starts on the row after the heading's lines: row 3 after two lines, row 1
            // when there is no heading section.
            int row =
                1 + (heading < 0 ? 0 : static_cast<int>(subject_.sections[heading].lines.size()));
            int files = 0;
            // A file's variant counts from 1, and zero or less means that the file belongs to each
            // variant; hence the comparison with variant + 1.
            for (const auto& [file_variant, size] : subject_.files)
                if (file_variant <= 0 || file_variant == variant + 1) ++files;
            for (int file = 0; file < files; ++file) {
                ++row;
                // On reaching the trigger row the list moves up by one, so the next free row stays
                // just above it. If the trigger were row 12 and the heading had two lines, eight
                // files would lead from row 3 to row 11, and a ninth would stay at 11.
                if (row == kListMoveTriggerRow) row = kListMoveTriggerRow - 1;
                row = std::min(row, kWindowRows);
            }
            // This is the row where the cursor rests after the last line, not the last line's own
            // row. From row 11 three lines end at 14, so a window of 12 rows scrolls by 2.
            int end_row = row + static_cast<int>(subject_.sections[index].lines.size());
            if (end_row <= kWindowRows) continue;
            seen.push_back(index);
            int lost = end_row - kWindowRows;
            add(Warning::At::section, static_cast<size_t>(index), 0, 0,
                "section [done] has " + std::to_string(subject_.sections[index].lines.size()) +
                    " lines and follows the file list" +
                    (subject_.menu ? " of " + variant_text(variant) : std::string()) +
                    " at window row " + std::to_string(row) + ": the window scrolls by " +
                    std::to_string(lost) + (lost == 1 ? " row" : " rows") +
                    " and its top leaves the view");
        }
    }

    void check_sizes() {
        uint64_t largest = 0;
        int largest_variant = 0;
        std::vector<int> empty;
        for (int variant = 0; variant < subject_.variants; ++variant) {
            uint64_t total_kb = 0;
            int files = 0;
            for (const auto& [file_variant, size] : subject_.files) {
                if (file_variant > 0 && file_variant != variant + 1) continue;
                // Each file is rounded up to whole kilobytes before adding: 1 byte counts as 1,
                // 1024 as 1, 1025 as 2 and an empty file as 0. Rounding only the sum would give
                // less for many small files.
                total_kb += (size + 1023) / 1024;
                ++files;
            }
            // Being strict, the comparison keeps the first variant when several are equally large.
            if (total_kb > largest) {
                largest = total_kb;
                largest_variant = variant;
            }
            if (files == 0) empty.push_back(variant);
        }
        // A negative requirement is raised to 0 before the cast. As an unsigned number it would
        // otherwise be huge, and the warning would not appear.
        if (static_cast<uint64_t>(std::max(subject_.required_kb, 0)) < largest)
            add(Warning::At::required_kb, 0, 0, largest_variant,
                "required_kb " + std::to_string(subject_.required_kb) + " is below the " +
                    std::to_string(largest) + " KB that " +
                    (subject_.menu ? variant_text(largest_variant) : std::string("the installer")) +
                    " installs: the free-space check can pass a disk the files do not fit on");
        for (int variant : empty)
            add(Warning::At::variant, 0, 0, variant,
                (subject_.menu ? variant_text(variant) : std::string("the installer")) +
                    " installs no file");
    }

    // The sections of name that some variant finds, each once, with the variants (from 0)
    // that find it.
    std::vector<std::pair<size_t, std::vector<int>>> found_sections(const char* name) const {
        std::vector<std::pair<size_t, std::vector<int>>> found;
        for (int variant = 0; variant < subject_.variants; ++variant) {
            long index = find(variant, name);
            if (index < 0) continue;
            auto same = std::find_if(found.begin(), found.end(),
                                     [&](const auto& each) { return each.first == size_t(index); });
            if (same == found.end())
                found.push_back({static_cast<size_t>(index), {variant}});
            else
                same->second.push_back(variant);
        }
        return found;
    }

    int files_of(int variant) const {
        int files = 0;
        for (const auto& [file_variant, size] : subject_.files)
            if (file_variant <= 0 || file_variant == variant + 1) ++files;
        return files;
    }

    // The file list keeps the window's first rows where they are and scrolls below them:
    // a heading shorter than that leaves the first files standing there, above the files
    // that scroll on.
    void check_installing_rows() {
        for (const auto& [index, variants] : found_sections("installing")) {
            int rows = static_cast<int>(subject_.sections[index].lines.size());
            if (rows >= kInstallingKeptRows) continue;
            bool scrolls = false;
            for (int variant : variants)
                scrolls = scrolls || 1 + rows + files_of(variant) >= kListMoveTriggerRow;
            if (!scrolls) continue;
            int pinned = kInstallingKeptRows - rows;
            add(Warning::At::section, index, 0, 0,
                section_text("installing") + " has " + std::to_string(rows) +
                    (rows == 1 ? " line" : " lines") + ", under the " +
                    std::to_string(kInstallingKeptRows) +
                    " rows the file list keeps in place: the first " + std::to_string(pinned) +
                    (pinned == 1 ? " file stays" : " files stay") +
                    " pinned there while the rest scroll below; give it " +
                    std::to_string(kInstallingKeptRows) +
                    " lines (a line of just %! prints nothing; empty lines at a section's end "
                    "are dropped)");
        }
    }

    // The texts file's comments start with "##"; a line with a single '#' reads like one
    // in the source but is shown.
    void check_comment_lines() {
        for (size_t index = 0; index < subject_.sections.size(); ++index) {
            if (!is_shown(index)) continue;
            const pack::Section& section = subject_.sections[index];
            for (size_t line = 0; line < section.lines.size(); ++line)
                if (!section.lines[line].empty() && section.lines[line][0] == '#')
                    add(Warning::At::line, index, line, 0,
                        "line starts with '#', which the screen shows as it stands: a comment "
                        "starts with '##'");
        }
    }

    // Whether the offer's text speaks of the program at all (CONFIG, any case): a text that
    // offers nothing is how an installer without one ends.
    static bool names_the_program(const pack::Section& section) {
        for (const std::string& line : section.lines) {
            std::string upper = line;
            for (char& each : upper)
                if (each >= 'a' && each <= 'z') each = static_cast<char>(each - 32);
            if (upper.find("CONFIG") != std::string::npos) return true;
        }
        return false;
    }

    // The offer starts CONFIG.EXE from the target folder whatever the payload holds.
    void check_config_program() {
        // An update finds the program of the version it installs over.
        for (const std::string& name : subject_.earlier_names)
            if (name == kConfigProgramName) return;
        for (const auto& [index, variants] : found_sections("config")) {
            if (!names_the_program(subject_.sections[index])) continue;
            std::vector<int> without;
            for (int variant : variants) {
                bool installs = false;
                for (size_t file = 0; file < subject_.files.size(); ++file) {
                    int file_variant = subject_.files[file].first;
                    if ((file_variant <= 0 || file_variant == variant + 1) &&
                        file < subject_.file_names.size() &&
                        subject_.file_names[file] == kConfigProgramName)
                        installs = true;
                }
                if (!installs) without.push_back(variant);
            }
            if (without.empty()) continue;
            std::string who;
            if (!subject_.menu || without.size() == variants.size()) {
                who = subject_.menu && variants.size() > 1 ? "no variant installs one"
                                                           : "the installer installs none";
            } else {
                for (size_t each = 0; each < without.size(); ++each)
                    who += (each == 0                    ? ""
                            : each + 1 == without.size() ? " and "
                                                         : ", ") +
                           variant_text(without[each]);
                who += without.size() == 1 ? " installs none" : " install none";
            }
            add(Warning::At::section, index, 0, 0,
                section_text("config") + " offers to start " + kConfigProgramName + ", but " + who +
                    ": Enter there fails to start it (carry a " + kConfigProgramName +
                    ", or let [config] offer nothing to start)");
        }
    }

    // The completion text stands for the installer's one timed pause, then the offer
    // clears the window.
    void check_done_pause() {
        for (const auto& [index, variants] : found_sections("done")) {
            if (subject_.sections[index].lines.empty()) continue;
            add(Warning::At::section, index, 0, 0,
                section_text("done") +
                    " shows for 0.25 s before [config] clears the window: "
                    "put what the user must read in [config]",
                true);
        }
    }

    void check_default_dir() {
        int length = static_cast<int>(subject_.default_dir.size());
        std::string named = "default_dir '" + shown(subject_.default_dir) + "' has " +
                            std::to_string(length) + " characters";
        if (length > kDosPathCharacters)
            add(Warning::At::default_dir, 0, 0, 0,
                named + ", over the " + std::to_string(kDosPathCharacters) +
                    " of a DOS path (drive, colon and 64): DOS cannot make or enter the folder, "
                    "so the directory screen refuses it; shorten it");
        else if (length > kDirectoryFieldWidth)
            add(Warning::At::default_dir, 0, 0, 0,
                named + ", over the " + std::to_string(kDirectoryFieldWidth) +
                    " cells of the directory field: the user sees only the first " +
                    std::to_string(kDirectoryFieldWidth) +
                    " and cannot type into it until it is shorter");
    }

    const Subject& subject_;
    std::vector<Warning> warnings_;
};

}  // namespace

std::vector<Warning> check(const Subject& subject) {
    return Checker(subject).run();
}

bool any_warning(const std::vector<Warning>& warnings) {
    return std::any_of(warnings.begin(), warnings.end(),
                       [](const Warning& each) { return !each.note; });
}

Subject subject_of(const pack::Manifest& manifest) {
    const pack::PayloadPlan& plan = manifest.plan;
    Subject subject;
    subject.sections = manifest.texts.sections;
    subject.start_section = manifest.texts.start_section;
    subject.menu = plan.variant_count > 1;
    subject.variants = subject.menu ? std::min<int>(plan.variant_count, kMaxVariants) : 1;
    subject.variant_names = plan.variant_name;
    subject.update = !plan.revisions.empty();
    subject.required_kb = plan.required_kb;
    for (const pack::FileEntry& file : plan.files) {
        subject.files.push_back({file.variant, file.data.size()});
        subject.file_names.push_back(file.name);
    }
    subject.default_dir = plan.default_dir;
    for (const pack::RevisionRecord& entry : plan.revisions)
        if (entry.marker == 0) subject.earlier_names.push_back(entry.name);
    return subject;
}

Subject subject_of(const payload_reader::PayloadInfo& info,
                   std::vector<std::vector<uint32_t>>* offsets) {
    Subject subject;
    offsets->clear();
    for (const payload_reader::SectionInfo& section : payload_reader::sections_of(info)) {
        subject.sections.push_back(pack::Section{section.name, section.lines});
        offsets->push_back({section.offset});
        offsets->back().insert(offsets->back().end(), section.line_offsets.begin(),
                               section.line_offsets.end());
    }
    subject.menu = info.header.variant_count > 1;
    subject.variants = payload_reader::selectable_variants(info.header);
    for (int variant = 0; variant < subject.variants; ++variant) {
        uint16_t start = info.header.variant_text_start[variant];
        size_t index = 0;
        while (index < offsets->size() && (*offsets)[index][0] < start)
            ++index;
        subject.start_section[variant] = index;
        subject.variant_names[variant] =
            payload_reader::field_text(info.header.variant_name[variant], kVariantNameBytes);
    }
    subject.update = info.header.revision_count != 0;
    subject.required_kb = info.header.required_kb;
    for (const payload_reader::FileInfo& file : info.files) {
        subject.files.push_back({file.record.variant, static_cast<uint64_t>(file.record.size)});
        subject.file_names.push_back(payload_reader::field_text(file.record.name, kNameBytes));
    }
    subject.default_dir = payload_reader::field_text(info.header.default_dir, kDefaultDirBytes);
    for (const RevisionEntry& entry : info.revisions)
        if (entry.marker == 0)
            subject.earlier_names.push_back(payload_reader::field_text(entry.name, kNameBytes));
    return subject;
}

std::vector<std::string> manifest_warning_lines(const pack::Manifest& manifest,
                                                const std::vector<Warning>& warnings,
                                                const char* kind) {
    const pack::Texts& texts = manifest.texts;
    struct Placed {
        int file;  // 0 the texts file, 1 the manifest
        int line;
        std::string text;
    };
    std::vector<Placed> placed;
    for (const Warning& warning : warnings) {
        int file = 0;
        int line = 1;
        switch (warning.at) {
            case Warning::At::section:
                line = texts.section_lines[warning.section];
                break;
            case Warning::At::line:
                line = texts.line_numbers[warning.section][warning.line];
                break;
            case Warning::At::variant_start:
                if (warning.variant >= 0 && texts.variant_line[warning.variant] != 0)
                    line = texts.variant_line[warning.variant];
                break;
            case Warning::At::required_kb:
                file = 1;
                line = std::max(manifest.required_kb_line, 1);
                break;
            case Warning::At::variant:
                file = 1;
                line = std::max(manifest.variant_lines[warning.variant], 1);
                break;
            case Warning::At::default_dir:
                file = 1;
                line = std::max(manifest.default_dir_line, 1);
                break;
        }
        const std::string& name = file == 0 ? manifest.texts_path : manifest.display_name;
        placed.push_back({file, line,
                          name + ":" + std::to_string(line) + ": " +
                              (warning.note ? "note" : kind) + ": " + warning.what});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.file != b.file ? a.file < b.file : a.line < b.line;
    });
    std::vector<std::string> lines;
    for (Placed& each : placed)
        lines.push_back(std::move(each.text));
    return lines;
}

std::vector<std::string> installer_warning_lines(const std::string& installer,
                                                 const Subject& subject,
                                                 const std::vector<std::vector<uint32_t>>& offsets,
                                                 const payload_reader::PayloadInfo& info,
                                                 const std::vector<Warning>& warnings,
                                                 const char* kind) {
    struct Placed {
        uint64_t offset;  // past every text offset: about the whole payload
        std::string text;
    };
    constexpr uint64_t kWhole = ~uint64_t{0};
    std::vector<Placed> placed;
    for (const Warning& warning : warnings) {
        uint64_t offset = kWhole;
        switch (warning.at) {
            case Warning::At::section:
                offset = offsets[warning.section][0];
                break;
            case Warning::At::line:
                offset = offsets[warning.section][1 + warning.line];
                break;
            case Warning::At::variant_start:
                offset = warning.variant >= 0 && warning.variant < subject.variants
                             ? info.header.variant_text_start[warning.variant]
                             : 0;
                break;
            case Warning::At::required_kb:
            case Warning::At::variant:
            case Warning::At::default_dir:
                break;
        }
        std::string place = offset == kWhole ? "" : "text offset " + std::to_string(offset) + ": ";
        placed.push_back({offset, installer + ": " + place + (warning.note ? "note" : kind) + ": " +
                                      warning.what});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
    std::vector<std::string> lines;
    for (Placed& each : placed)
        lines.push_back(std::move(each.text));
    return lines;
}

}  // namespace lint
