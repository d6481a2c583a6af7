// host_runner.hpp: runs installers over the Linux platform with the emulator runners' cases
// and results, so that a caller can take any runner for the same work.
//
// Each case runs in a child process of its own (the installer ends its process as it ends
// on DOS), headless, with the case's drives, keys and free space, exactly as `instub run`
// runs it; the result is read back from the snapshots and the screen it left.
#pragma once

#include <string>
#include <vector>

#include "lib/runner_model.hpp"

namespace host_runner {

struct HostCaseOptions {
    // A snapshot at every delay as well as at every key read (host::RunSettings).
    bool snapshots_at_delays = false;
};

// Runs the cases one after another. False with error only when nothing could be set up;
// per-case failures are in the results. options, when given, has one entry per case.
bool run_session(const std::vector<runner::Case>& cases, std::vector<runner::CaseResult>* results,
                 std::string* error, const std::vector<HostCaseOptions>* options = nullptr);

}  // namespace host_runner
