// tour_plan.hpp: the tour of an installer's screens: the runs that show each screen of each
// variant, planned from the payload alone, and the page that shows their pictures.
//
// The tour needs no key script: it reads the payload (variants, default folder, revisions,
// files, required space) and plans one run per screen, each on a fresh drive and ending at
// the key read where its screen shows; the picture is the last snapshot of that run (or the
// one before it, where the screen gives way to the next without a key read of its own).
// The "nodir" screen comes from a folder on a drive that is not mapped, "nospace" from a
// free space one KB below required_kb, "rev" from an earlier version made from the
// revision table (files of its lengths and CRC-32s), "norev" from an empty folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lib/host_runner.hpp"
#include "lib/payload_reader.hpp"
#include "lib/runner_model.hpp"

namespace tour {

struct Shot {
    int variant;  // from 1
    std::string screen;
    std::string caption;
    size_t run;
    size_t from_end;  // 1: the run's last snapshot
};

struct Plan {
    std::vector<runner::Case> cases;
    std::vector<host_runner::HostCaseOptions> host_options;
    std::vector<Shot> shots;
    std::vector<std::string> not_shown;  // screens the tour cannot reach, and why
};

// Plans one run per screen (and variant) of the payload. The runs use program as the
// installer and work as their folder for drives and made-up earlier versions;
// delay_snapshots asks for snapshots at delays too (the host runner), fat_disks for free
// space in whole clusters (QEMU's disks). False with error when the earlier version cannot
// be made.
bool plan_tour(const payload_reader::PayloadInfo& info, const std::string& program,
               const std::string& work, bool delay_snapshots, bool fat_disks, Plan* plan,
               std::string* error);

// The page of pictures, NAME.png for each shot, and what the tour could not show.
std::string index_html(const std::string& installer, const Plan& plan);

}  // namespace tour
