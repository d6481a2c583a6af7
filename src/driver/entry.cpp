// entry.cpp: the installer's entry, its screen frame and its only ways out.
#include "driver/entry.hpp"

#include "driver/dialog.hpp"
#include "payload/container.hpp"
#include "platform/console.hpp"
#include "platform/dos_services.hpp"
#include "platform/keys.hpp"
#include "ui/run_state.hpp"

// The title text sits behind its marker so that a packer can replace it in a built stub.
char g_title_block[title_block::kMarkerBytes + title_block::kTextBytes + 1] =
    "INSTUBT:"
    "          Software Installation         ";

namespace {

constexpr uint8_t kShade = 0xB1;
constexpr uint8_t kBackgroundAttribute = 0x7E;
constexpr uint8_t kTitleAttribute = 0x1F;
constexpr uint8_t kKeyHelpAttribute = 0x17;
constexpr uint8_t kPlainAttribute = 0x07;
constexpr int16_t kFrameMargin = 20;  // blanks on each side of the title text
constexpr uint16_t kSweepPauseMs = 10;

// Exit status when an installed file could not be written; no other ending uses it.
constexpr int16_t kStatusInstallFailed = 3;

const char kKeyHelpLine[] =
    " Enter - Continue  ESC - Exit                                                   ";
// sizeof counts the closing NUL, so the text must fill one screen row exactly; a shorter or longer
// text stops the build.
static_assert(sizeof kKeyHelpLine == kScreenColumns + 1);

// Margin, title and margin make 20 + 40 + 20 = 80 cells, the whole top row. The title is read from
// just behind its marker by a fixed count, so a replacement text must be padded to that length.
void write_title_line() {
    for (int16_t index = 0; index < kFrameMargin; ++index)
        console_write_char(' ');
    for (uint16_t index = 0; index < title_block::kTextBytes; ++index)
        console_write_char(static_cast<uint8_t>(g_title_block[title_block::kMarkerBytes + index]));
    for (int16_t index = 0; index < kFrameMargin; ++index)
        console_write_char(' ');
}

void paint_frame() {
    console_set_direct_writes(true);
    console_set_wrap_advance(0);
    console_set_cursor_shape(CursorShape::hidden);
    console_set_attribute(kBackgroundAttribute);
    sweep_screen(kShade);
    console_move_cursor(1, 1);
    console_set_attribute(kTitleAttribute);
    write_title_line();
    console_move_cursor(1, kScreenRows);
    console_set_attribute(kKeyHelpAttribute);
    console_write_text(kKeyHelpLine);
}

void close_own_file(FileHandle own_file) {
    unbound_payload_reads();
    dos_close(own_file);
}

// The dialog leaves its own smaller window set, so the full-screen window has to come back before
// the sweep, whose coordinates run over the whole screen.
void clean_up(FileHandle own_file) {
    close_own_file(own_file);
    console_set_wrap_advance(0);
    console_set_window(1, 1, kScreenColumns, kScreenRows);
    console_set_attribute(kPlainAttribute);
    sweep_screen(' ');
    console_move_cursor(1, 1);
    console_set_cursor_shape(CursorShape::normal);
}

}  // namespace

void sweep_screen(uint8_t character) {
    // Cells with the same column + row - 1 form one diagonal. Step 3 writes (3,1), (2,2) and
    // (1,3); the last step, 80 + 25 - 1 = 104, writes only (80,25).
    for (int16_t step = 1; step <= kScreenColumns + kScreenRows - 1; ++step) {
        for (int16_t row = 1; row <= kScreenRows; ++row) {
            int16_t column = static_cast<int16_t>(step - row + 1);
            // Early steps give columns below 1 and late ones columns past the right edge; skipping
            // these leaves each cell written once.
            if (column >= 1 && column <= kScreenColumns) {
                console_move_cursor(column, row);
                console_write_char(character);
            }
        }
        console_delay(kSweepPauseMs);
    }
}

uint8_t wait_enter_or_esc() {
    for (;;) {
        uint8_t key = console_read_key();
        if (key == kKeyEnter || key == kKeyEscape) return key;
    }
}

int16_t installer_main(int16_t argument_count, const char* const* arguments) {
    // The count includes the program path, so 2 already means one parameter. The refusal comes
    // before console_init and paint_frame, leaving the screen unpainted.
    if (argument_count > 1) {
        dos_write_stdout("This install program does not need any parameters.\n");
        return 1;
    }
    reset_install_state();
    console_init();
    paint_frame();
    const char* own_path = argument_count > 0 ? arguments[0] : "";
    FileHandle own_file = dos_open_read(own_path);

    DialogOutcome outcome = run_dialog(own_file);
    if (outcome == DialogOutcome::out_of_memory) {
        dos_write_stdout("Out of memory !!!\n");
        close_own_file(own_file);
        return 1;
    }
    // Closes the payload and clears the frame before CONFIG.EXE can take over.
    clean_up(own_file);
    if (outcome == DialogOutcome::start_config) {
        dos_replace_program("CONFIG.EXE", 0, nullptr);
    } else if (outcome == DialogOutcome::start_config_s) {
        // The installer's own path fills the first slot, so the switch is the second of two
        // arguments.
        const char* config_arguments[] = {own_path, "-s"};
        dos_replace_program("CONFIG.EXE", 2, config_arguments);
    } else if (outcome == DialogOutcome::install_failed) {
        return kStatusInstallFailed;
    }
    // Reached by quit, and by either CONFIG.EXE start if its call returns.
    return 0;
}
