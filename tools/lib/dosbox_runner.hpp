// dosbox_runner.hpp: runs DOS programs under DOSBox with the DOS harness, one or more
// cases per emulator session, and turns what the harness left into host results.
//
// Each case is prepared in a private work folder that DOSBox mounts as a spare drive
// letter (the output drive: the last letter from Y: down that no case uses for its own
// drives); the harness writes its snapshots, time stamps and result there by absolute
// paths, because the program under test changes the current drive and directory.
// DOSBox itself always exits 0, so a case is judged only by the files the harness left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/harness_cases.hpp"
#include "lib/runner_model.hpp"

namespace dosbox {

// The mount option "-size B,S,T,F" that makes DOSBox report exactly kb KB free, or
// empty with error set when its 16-bit fields cannot express it.
std::string free_size_option(uint32_t kb, std::string* error);

// Whether a dosbox binary is on the PATH.
bool dosbox_available();

// Runs the cases in one DOSBox session, in order. Each case's drives are mounted before
// it and unmounted after it; it starts on C: in the root directory. Returns false with
// error only when the session could not be set up; per-case failures are in the results.
// Time stamps are applied to the host files before returning.
bool run_session(const std::vector<runner::Case>& cases, std::vector<runner::CaseResult>* results,
                 std::string* error, const runner::SessionLimits& limits = {});

}  // namespace dosbox
