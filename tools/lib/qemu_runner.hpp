// qemu_runner.hpp: runs DOS programs on a DOS kernel under QEMU with the DOS harness.
//
// The same cases and results as the DOSBox runner (runner_model.hpp), on a real DOS
// kernel and a real PC BIOS. QEMU never sees a user's folder: each mapped drive's folder
// is read (copy_back.hpp) and written into a FAT volume of its own (fat_image.hpp): a
// floppy for A: and B:; for C: and D: the primary partitions of the two BIOS hard disks,
// E: onwards logical drives behind C:. The harness and its case folder are on one more
// volume, the output drive, the letter behind the last mapped one. A: is also the boot
// floppy (the kernel and its CONFIG.SYS, hidden), write-protected unless a folder is
// mapped there. After the run, what DOS left on each writable volume is read back and
// applied to its folder with instub run's rules; what cannot reach the host is reported.
// Names DOS cannot see (not 8.3) are neither put on a disk nor touched afterwards.
//
// The kernel is the user's (dos_kernel.hpp): FreeDOS or one of the MS-DOS family. A
// case's disks are fixed for a whole boot, so every case boots the kernel once (about
// 0.4 s for FreeDOS, its boot-menu pause set to 0); the cases of a session run as
// parallel QEMU processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/dos_kernel.hpp"
#include "lib/harness_cases.hpp"
#include "lib/runner_model.hpp"

namespace qemu {

// Whether qemu-system-i386 is on the PATH (the disks are written by fat_image).
bool qemu_available();

// Why a disk cannot make DOS report exactly kb KB free, or empty when it can. Hard disks
// use clusters of 1 KB up to 63 MB free and larger ones beyond (kb must be a multiple of
// the cluster size); a 1.44 MB floppy has 512-byte clusters and room for what is left.
std::string free_kb_refusal(uint32_t kb, bool floppy);

// Runs the cases, each on its own boot, up to `parallel` at a time (0: a few). Returns
// false with error only when nothing could be set up; per-case failures are in the
// results. Each boot is stopped after limits.timeout_seconds (0: a limit of its own).
// This overload boots the first kernel found (default_dos_kernel).
bool run_session(const std::vector<runner::Case>& cases, std::vector<runner::CaseResult>* results,
                 std::string* error, const runner::SessionLimits& limits = {}, int parallel = 0);
bool run_session(const DosKernel& kernel, const std::vector<runner::Case>& cases,
                 std::vector<runner::CaseResult>* results, std::string* error,
                 const runner::SessionLimits& limits = {}, int parallel = 0);

// The version line the kernel reports (DOSVER.EXE's), booting it once; empty with error
// when it cannot be asked.
std::string reported_version(const DosKernel& kernel, std::string* error);

}  // namespace qemu
