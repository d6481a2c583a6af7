// emulator_process.hpp: runs an emulator as a child that cannot outlive its time or instub.
//
// The emulator gets a process group of its own, so that it and everything it starts can
// be ended together; it is killed when its time is up (SIGTERM, then SIGKILL after a short
// grace, since DOSBox ignores SIGTERM), when instub exits, when a signal ends instub
// (lib/work_folder_guard.hpp), and by the kernel when the thread that started it dies
// (PR_SET_PDEATHSIG).
//
// An emulator hosts a program nobody vouched for (an installer and whatever it starts),
// and DOSBox lets any DOS program mount any host folder (Z:\MOUNT.COM). So an emulator
// runs in a sandbox (bubblewrap: new user, mount, PID, network, IPC and UTS namespaces,
// no capabilities) that holds only the runner's work folder, writable, the system's
// programs and libraries read-only, a few files of /etc they read (the loader's cache,
// the time zone, the user database), and private /dev, /proc and /tmp. Whatever the
// guest does, it reaches no other host path: not the user's folders (the runners stage
// copies in the work folder), not their home, not the instub build. It does not guard
// against a flaw in the kernel or in bubblewrap, it keeps no limit on CPU time or memory
// beyond the runner's time-out, and a window (not headless) also gets the X display.
#pragma once

#include <string>
#include <vector>

namespace emulator {

struct ProcessResult {
    bool started = false;    // false: the program could not be started
    bool timed_out = false;  // it was killed after timeout_seconds
    int status = -1;         // its exit status, or 128 + the signal that ended it
};

// Whether emulators must run in the sandbox (the default); --no-sandbox clears it.
void set_sandbox_required(bool required);
bool sandbox_required();
// Whether the sandbox can be made on this host (tried once, then remembered); false with
// why set to one line ("bwrap is not installed", bubblewrap's own complaint).
bool sandbox_available(std::string* why);
// The one line that refuses an emulator run without a sandbox.
std::string sandbox_refusal(const std::string& why);

// What a sandboxed emulator sees beside the system's files.
struct Confinement {
    std::string work_folder;             // writable, at the same path inside; its home and cwd
    bool display = false;                // a window: the X display's socket and authority file
    std::vector<std::string> read_only;  // paths in the work folder the guest only reads
};

// The command line that runs arguments inside the sandbox (bwrap ... -- arguments).
std::vector<std::string> sandboxed_arguments(const std::vector<std::string>& arguments,
                                             const Confinement& confinement);

// Runs the command with extra environment entries and both outputs going to log_path;
// timeout_seconds 0: no limit (an interactive window). With confinement given and the
// sandbox required, it runs in the sandbox; the caller has checked sandbox_available.
// inherited: descriptors the command is given open (under their own numbers).
ProcessResult run(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, const std::string& log_path,
                  int timeout_seconds, const Confinement* confinement = nullptr,
                  const std::vector<int>& inherited = {});

// The one line that tells a stopped guest, for every runner alike.
std::string timeout_message(int timeout_seconds);

}  // namespace emulator
