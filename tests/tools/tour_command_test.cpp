// tour_command_test.cpp: instub tour of the demo and of its update: every screen of every
// variant pictured with its dump, and an index.html that shows them in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/dosbox_runner.hpp"
#include "lib/qemu_runner.hpp"
#include "support/kernel_params.hpp"
#include "support/test_support.hpp"

namespace {

// Runs instub tour on the packed example product and checks the folder it leaves: a picture and a
// text dump per screen, and an index page. The two tables name the screens in tour order, each
// with a text to look for, and expect_tour walks a table over one such folder. The demo's table
// also drives the comparison of a tour under DOSBox with one made without it. The last test covers
// command lines and an installer that the tour has to refuse.
const std::string kDemo = std::string(INSTUB_SOURCE_DIR) + "/examples/demo";

struct Expected {
    const char* name;  // VARIANT-SCREEN
    const char* text;  // a line of text its screen shows
};

const Expected kDemoScreens[] = {
    {"1-menu", "Full installation (all tools, help, font)"},
    {"1-welcome", "This program installs the full Lantern suite:"},
    {"1-dir", "Target folder"},
    {"1-nodir", "This folder cannot be used."},
    {"1-nospace", "Lantern needs 62 KB, but the target drive"},
    {"1-copyinfo", "Ready to copy"},
    {"1-installing", "WHATSNEW.TXT [ok]"},
    {"1-done", "All files are in place."},
    {"1-config", "CONFIG sets up colours, the keyboard and the"},
    {"2-menu", "Minimal installation (the shell only)"},
    {"2-welcome", "This program installs Lantern Minimal: just"},
    {"2-dir", "Target folder"},
    {"2-nodir", "This folder cannot be used."},
    {"2-nospace", "has only 61 KB free."},
    {"2-copyinfo", "minimal installation leaves out the order"},
    {"2-installing", "LANTERN.INI [ok]"},
    {"2-done", "The minimal set is in place."},
    {"2-config", "CONFIG sets up colours, the keyboard and the"},
};

// An update has screens of its own, rev and norev for the version search, and here neither a menu
// nor a dir screen.
const Expected kUpdateScreens[] = {
    {"1-welcome", "2.1"},
    {"1-nodir", "This folder does not exist."},
    {"1-rev", "LANTERN 1.5 found."},
    {"1-norev", "No complete earlier Lantern in this folder."},
    {"1-nospace", "only 22 KB free. Enter updates anyway,"},
    {"1-copyinfo", ""},
    {"1-installing", "WHATSNEW.TXT [ok]"},
    {"1-done", ""},
    {"1-config", ""},
};

std::string screen_text(const std::string& dump) {
    std::string rows;
    for (int row = 1; row <= 25; ++row)
        rows += test::dump_row(dump, row) + "\n";
    return rows;
}

// Walks the table once, keeping in last where the previous picture stood in the page. A failed
// ASSERT leaves this function only; the calling test goes on.
void expect_tour(const std::string& installer, const std::string& out, const Expected* screens,
                 size_t count) {
    std::string index = test::read_file(out + "/index.html");
    size_t last = 0;
    for (size_t each = 0; each < count; ++each) {
        SCOPED_TRACE(screens[each].name);
        std::string name = screens[each].name;
        ASSERT_TRUE(test::file_exists(out + "/" + name + ".png"));
        std::string dump = test::read_file(out + "/" + name + ".txt");
        EXPECT_NE(screen_text(dump).find(screens[each].text), std::string::npos)
            << screen_text(dump);
        // Each picture once in the page, in the tour's order, with its caption.
        size_t at = index.find("<img src=\"" + name + ".png\"");
        // npos is the largest size_t, so without this stop a missing picture would pass the
        // greater-than check below.
        ASSERT_NE(at, std::string::npos) << index;
        EXPECT_GT(at, last);
        last = at;
        // The search starts at the picture, so a caption that stands before it does not count.
        EXPECT_NE(index.find("<figcaption>" + name + ": ", at), std::string::npos);
    }
    (void)installer;
}

TEST(TourCommand, TheDemoAndItsUpdateShowEveryScreenOfEveryVariant) {
    test::TempDir dir;
    ASSERT_EQ(test::run_instub({"pack", kDemo + "/demo.toml", "-o", dir / "INSTALL.EXE"}).status,
              0);
    ASSERT_EQ(
        test::run_instub({"pack", kDemo + "/update/update.toml", "-o", dir / "UPDATE.EXE"}).status,
        0);
    test::ProcessResult demo = test::run_instub({"tour", dir / "INSTALL.EXE", "-o", dir / "demo"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    EXPECT_EQ(demo.err, "");
    expect_tour(dir / "INSTALL.EXE", dir / "demo", kDemoScreens, std::size(kDemoScreens));
    // Not an update: no rev or norev.
    EXPECT_FALSE(test::file_exists(dir / "demo/1-rev.png"));

    test::ProcessResult update =
        test::run_instub({"tour", dir / "UPDATE.EXE", "-o", dir / "update"});
    ASSERT_EQ(update.status, 0) << update.err;
    expect_tour(dir / "UPDATE.EXE", dir / "update", kUpdateScreens, std::size(kUpdateScreens));
    EXPECT_FALSE(test::file_exists(dir / "update/1-menu.png"));  // one variant: no menu
}

// The tour's --on arguments this machine can run: dosbox, and qemu once per kernel.
std::vector<std::vector<std::string>> emulators_at_hand() {
    std::vector<std::vector<std::string>> ons;
    if (runner::harness_program().empty()) return ons;
    if (dosbox::dosbox_available()) ons.push_back({"--on", "dosbox"});
    if (qemu::qemu_available() && test::dos_kernels().empty())
        std::printf("qemu left out: %s\n", qemu::no_kernel_message().c_str());
    if (qemu::qemu_available())
        for (const qemu::DosKernel& kernel : test::dos_kernels())
            ons.push_back({"--on", "qemu", "--dos", kernel.source});
    return ons;
}

// The same planned runs under DOSBox and on each DOS kernel under QEMU picture the same
// screens as the Linux run, but for "done", which shows only during a pause and so is
// never at a key read, where the harness takes its snapshots.
TEST(TourCommand, OnTheEmulatorsTheScreensAreThoseOfTheLinuxRun) {
    test::TempDir dir;
    ASSERT_EQ(test::run_instub({"pack", kDemo + "/demo.toml", "-o", dir / "INSTALL.EXE"}).status,
              0);
    ASSERT_EQ(
        test::run_instub({"pack", kDemo + "/update/update.toml", "-o", dir / "UPDATE.EXE"}).status,
        0);
    struct Tour {
        const char* installer;
        const Expected* screens;
        size_t count;
        std::vector<std::string> done;  // the "done" screens, never pictured
    };
    const Tour tours[] = {
        {"INSTALL.EXE", kDemoScreens, std::size(kDemoScreens), {"1-done", "2-done"}},
        {"UPDATE.EXE", kUpdateScreens, std::size(kUpdateScreens), {"1-done"}},
    };
    int tried = 0;
    for (const Tour& tour : tours) {
        SCOPED_TRACE(tour.installer);
        std::string run = dir / (std::string(tour.installer) + ".run");
        ASSERT_EQ(test::run_instub({"tour", dir / tour.installer, "-o", run}).status, 0);
        for (const std::vector<std::string>& on : emulators_at_hand()) {
            SCOPED_TRACE(on.back());
            ++tried;
            std::string out = dir / (std::string(tour.installer) + "." + std::to_string(tried));
            std::vector<std::string> arguments = {"tour", dir / tour.installer, "-o", out};
            arguments.insert(arguments.end(), on.begin(), on.end());
            test::ProcessResult dos = test::run_instub(arguments);
            ASSERT_EQ(dos.status, 0) << dos.err;
            EXPECT_EQ(dos.err, "");
            for (size_t each = 0; each < tour.count; ++each) {
                std::string name = tour.screens[each].name;
                SCOPED_TRACE(name);
                if (name.find("done") != std::string::npos) {
                    EXPECT_FALSE(test::file_exists(out + "/" + name + ".png"));
                    continue;
                }
                // Compared as a flag, so that a difference does not print two whole dumps.
                bool same = test::read_file(out + "/" + name + ".txt") ==
                            test::read_file(run + "/" + name + ".txt");
                EXPECT_TRUE(same) << screen_text(test::read_file(out + "/" + name + ".txt"));
            }
            std::string index = test::read_file(out + "/index.html");
            EXPECT_NE(index.find("<h2>Not shown</h2>"), std::string::npos);
            for (const std::string& done : tour.done)
                EXPECT_NE(index.find(done + ": it shows only during a pause"), std::string::npos)
                    << done;
        }
    }
    if (tried == 0) GTEST_SKIP() << "neither dosbox nor qemu, or no harness";
}

TEST(TourCommand, RefusalsOfTheCommandLineAndOfABadInstaller) {
    test::TempDir dir;
    test::write_file(dir / "NOT.EXE", "MZ and nothing else");
    test::ProcessResult bad = test::run_instub({"tour", dir / "NOT.EXE", "-o", dir / "out"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.substr(0, (dir / "NOT.EXE: offset ").size()), dir / "NOT.EXE: offset ");
    ASSERT_EQ(test::run_instub({"pack", kDemo + "/demo.toml", "-o", dir / "INSTALL.EXE"}).status,
              0);
    if (!qemu::qemu_available()) {
        test::ProcessResult qemu =
            test::run_instub({"tour", dir / "INSTALL.EXE", "-o", dir / "out", "--on", "qemu"});
        EXPECT_EQ(qemu.status, 2);
        EXPECT_EQ(qemu.err,
                  "instub tour: --on qemu: qemu-system-i386 or mtools is not installed\n");
    }
    EXPECT_EQ(
        test::run_instub({"tour", dir / "INSTALL.EXE", "-o", dir / "out", "--on", "vm"}).status, 2);
}

}  // namespace

namespace {

// A tour ended by a signal in the middle of its runs leaves no work folder behind (SIGTERM:
// a shell without job control starts background commands with SIGINT ignored).
TEST(TourCommand, AnInterruptedTourLeavesNoWorkFolder) {
    test::TempDir dir;
    mkdir((dir / "tmp").c_str(), 0755);
    ASSERT_EQ(test::run_instub({"pack", "-q", kDemo + "/demo.toml", "-o", dir / "I.EXE"}).status,
              0);
    test::ProcessResult result = test::run_process(
        {"/bin/sh", "-c",
         "TMPDIR='" + dir / "tmp" + "' '" + INSTUB_PATH + "' tour '" + dir / "I.EXE" + "' -o '" +
             dir / "out" + "' & pid=$!; for i in 1 2 3 4 5 6 7 8 9 10; do ls '" + dir / "tmp" +
             "' | grep -q instub-host && break; sleep 0.05; done; kill -TERM $pid; wait $pid; echo "
             "$?"});
    EXPECT_EQ(result.out, "143\n");  // ended by the signal, mid-way
    EXPECT_EQ(test::run_process({"/bin/sh", "-c", "ls -A '" + dir / "tmp" + "'"}).out, "")
        << result.out << result.err;
}

}  // namespace
