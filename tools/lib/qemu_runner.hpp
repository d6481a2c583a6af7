// qemu_runner.hpp: runs DOS programs on FreeDOS under QEMU with the DOS harness.
//
// The same cases and results as the DOSBox runner (runner_model.hpp), on a real DOS
// kernel and a real PC BIOS. Each mapped drive becomes a FAT disk image built with mtools
// from its folder (a hard disk for C: to E:, a floppy for A: and B:); the harness and its
// case folder are on one more hard disk, the output disk, the letter behind the last
// mapped one. A: is also the boot floppy (the kernel and its CONFIG.SYS, hidden). After
// the run, what DOS left on each writable disk is copied back into its folder: new and
// changed files under the names DOS gave them, with their DOS time stamps, new folders,
// and removed files and folders removed. Names DOS cannot see (not 8.3) are neither put
// on a disk nor touched afterwards.
//
// A case's disks are fixed for a whole boot, so every case boots FreeDOS once (about
// 0.4 s, the kernel's boot-menu pause set to 0); the cases of a session run as parallel
// QEMU processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/harness_cases.hpp"
#include "lib/runner_model.hpp"

namespace qemu {

// Whether qemu-system-i386 and mtools' mformat are on the PATH.
bool qemu_available();

// The folder of KERNEL.SYS, COMMAND.COM and BOOT144.BIN: INSTUB_FREEDOS in the
// environment, else the source tree's third_party/freedos as built in, else beside an
// installed instub; empty when none holds them.
std::string freedos_folder();

// Why a disk cannot make DOS report exactly kb KB free, or empty when it can. Hard disks
// use clusters of 1 KB up to 63 MB free and larger ones beyond (kb must be a multiple of
// the cluster size); a 1.44 MB floppy has 512-byte clusters and room for what is left.
std::string free_kb_refusal(uint32_t kb, bool floppy);

// Runs the cases, each on its own boot, up to `parallel` at a time (0: a few). Returns
// false with error only when nothing could be set up; per-case failures are in the
// results. Each boot is stopped after limits.timeout_seconds (0: a limit of its own).
bool run_session(const std::vector<runner::Case>& cases, std::vector<runner::CaseResult>* results,
                 std::string* error, const runner::SessionLimits& limits = {}, int parallel = 0);

}  // namespace qemu
