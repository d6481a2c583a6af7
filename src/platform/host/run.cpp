// run.cpp: the life of one host run: settings, front end, delays, speaker, the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host.hpp"
#include "host_internal.hpp"
#include "platform/console_target.hpp"
#include "whole_output.hpp"

namespace host {

// The settings of the current run, which the other host files read too. begin_run() ends the
// previous run, stores new settings and resets all per-run state; the target calls then count
// delays and tones, and end_run() gives the terminal back, prints held output and writes the
// screen dump.
RunSettings g_settings;

namespace {

struct RunState {
    bool terminal_open = false;
    bool ended = true;
    uint32_t delay_calls = 0;
    uint64_t delay_total_ms = 0;
    std::vector<ToneEvent> tones;
    SnapshotHook png_writer = nullptr;
    EndHook end_hook = nullptr;
};

RunState run;

}  // namespace

void begin_run(const RunSettings& settings) {
    end_run();
    g_settings = settings;
    SnapshotHook writer = run.png_writer;
    EndHook hook = run.end_hook;
    run = RunState{};
    run.png_writer = writer;
    run.end_hook = hook;
    run.ended = false;
    reset_screen();
    reset_keyboard();
    reset_memory();
    reset_dos_services();
    reset_free_space();
    console_init();
}

uint16_t readable_bytes(int64_t position, uint16_t count) {
    if (g_settings.read_limit_offset == 0) return count;
    int64_t limit = static_cast<int64_t>(g_settings.read_limit_offset);
    if (position >= limit) return 0;
    // With a limit of 1000, a read of 64 bytes at 990 gets 10, and one at 1000 gets none.
    return limit - position < count ? static_cast<uint16_t>(limit - position) : count;
}

void end_run() {
    if (run.ended) return;
    run.ended = true;
    if (run.terminal_open) {
        terminal_close();
        run.terminal_open = false;
    }
    std::string pending = take_pending_stdout();
    std::fputs(pending.c_str(), stdout);
    std::fflush(stdout);
    if (!g_settings.screen_file.empty()) {
        std::string error;
        if (!write_text_file(g_settings.screen_file, screen_dump(), &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());  // the dump file and what is wrong
        }
    }
    if (run.end_hook != nullptr) run.end_hook();
}

void exit_run(int status) {
    end_run();
    std::fflush(stdout);
    // A dump asked for and not written is the runner's failure, never hidden behind the
    // installer's own status.
    std::exit(any_output_failed() ? 2 : status);
}

void ensure_front_end() {
    if (g_settings.front_end != FrontEnd::terminal || run.terminal_open) return;
    std::string error;
    if (!terminal_open(&error)) {
        std::fprintf(stderr, "instub run: %s\n", error.c_str());
        // With no file name, the end_run() inside exit_run() skips the dump.
        g_settings.screen_file.clear();
        exit_run(2);
    }
    run.terminal_open = true;
}

void set_end_hook(EndHook hook) {
    run.end_hook = hook;
}

void set_png_writer(SnapshotHook writer) {
    run.png_writer = writer;
}

void write_png_snapshot(const std::string& dump_path, uint32_t number) {
    if (run.png_writer == nullptr) return;
    char name[16];
    std::snprintf(name, sizeof name, "%04u.png", number);
    run.png_writer(dump_path, g_settings.png_dir + "/" + name);
}

uint32_t delay_calls() {
    return run.delay_calls;
}
uint64_t delay_total_ms() {
    return run.delay_total_ms;
}
const std::vector<ToneEvent>& tones() {
    return run.tones;
}

}  // namespace host

using host::g_settings;

void target_delay(uint16_t delay_ms) {
    host::ensure_front_end();
    ++host::run.delay_calls;
    // Counted even when nothing sleeps, so tones carry simulated time: after two delays of 100 ms
    // the next tone is stamped 200.
    host::run.delay_total_ms += delay_ms;
    if (g_settings.snapshots_at_delays && g_settings.front_end == host::FrontEnd::headless)
        host::write_snapshot();
    if (g_settings.front_end == host::FrontEnd::terminal) host::terminal_refresh();
    if (g_settings.front_end == host::FrontEnd::terminal || g_settings.real_time)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
}

void target_tone_on(uint16_t frequency_hz) {
    host::run.tones.push_back({frequency_hz, host::run.delay_total_ms});
}

void target_tone_off() {
    host::run.tones.push_back({0, host::run.delay_total_ms});
}
