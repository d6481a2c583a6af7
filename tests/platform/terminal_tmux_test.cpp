// terminal_tmux_test.cpp: the terminal front end in a real terminal emulator. An installer
// runs in a detached 80x25 tmux session; the pane's text shows what a user would see, keys
// go in through tmux, and the terminal must be usable again once the installer has ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/payload_builder.hpp"
#include "support/test_support.hpp"

namespace {

// The tmux program on the PATH, or empty.
std::string tmux_program() {
    test::ProcessResult found = test::run_process({"/bin/sh", "-c", "command -v tmux"});
    if (found.status != 0 || found.out.empty()) return "";
    return found.out.substr(0, found.out.find('\n'));
}

class TmuxSession {
  public:
    TmuxSession(const std::string& program, const std::string& socket)
        : program_(program), socket_(socket) {}
    ~TmuxSession() { tmux({"kill-server"}); }
    test::ProcessResult tmux(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {program_, "-S", socket_});
        return test::run_process(arguments);
    }
    std::string pane() const { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
    // Waits up to five seconds for the pane to show the text.
    bool wait_for(const std::string& text) const {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (pane().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::string program_;
    std::string socket_;
};

std::string pane_row(const std::string& pane, int row) {
    size_t start = 0;
    for (int index = 1; index < row && start != std::string::npos; ++index) {
        start = pane.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return "";
    return pane.substr(start, pane.find('\n', start) - start);
}

TEST(TerminalInTmux, FrameAndWindowAreDrawnAndTheTerminalIsRestored) {
    std::string tmux = tmux_program();
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    test::TempDir dir;
    pack::PayloadPlan plan;
    plan.default_dir = "C:\\APP";
    plan.text = pack::build_text_block({{"welcome", {"Welcome to the tmux test."}}});
    pack::FileEntry file;
    file.name = "A.TXT";
    file.data = {'a'};
    plan.files.push_back(file);
    std::string error;
    std::vector<uint8_t> installer = pack::build_installer(plan, &error);
    ASSERT_TRUE(error.empty()) << error;
    test::write_file(dir / "INSTALL.EXE", std::string(installer.begin(), installer.end()));

    TmuxSession session(tmux, dir / "tmux.socket");
    std::string command = std::string("'") + INSTUB_PATH + "' run --drive C=" + dir.path() + " " +
                          dir.path() + "/INSTALL.EXE; echo \"ENDED $?\"; stty -a > " + dir.path() +
                          "/stty.txt; sleep 30";
    ASSERT_EQ(session
                  .tmux({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "/bin/sh", "-c",
                         command})
                  .status,
              0);

    ASSERT_TRUE(session.wait_for("Welcome to the tmux test.")) << session.pane();
    std::string pane = session.pane();
    // Row 1 is the title line, row 25 the key help, the rest the medium shade U+2592,
    // except for the message window (columns 16 to 65 of rows 6 to 20).
    EXPECT_NE(pane_row(pane, 1).find("Software Installation"), std::string::npos) << pane;
    EXPECT_EQ(pane_row(pane, 25).rfind(" Enter - Continue  ESC - Exit", 0), 0u) << pane;
    std::string shade_row;
    for (int column = 0; column < 80; ++column)
        shade_row += "\u2592";
    EXPECT_EQ(pane_row(pane, 3), shade_row);
    std::string shade15;
    for (int column = 0; column < 15; ++column)
        shade15 += "\u2592";
    EXPECT_EQ(pane_row(pane, 6).rfind(shade15 + "Welcome to the tmux test.", 0), 0u) << pane;

    // Esc on the welcome screen ends the run with status 0 through the clean-up.
    session.tmux({"send-keys", "-t", "t", "Escape"});
    ASSERT_TRUE(session.wait_for("ENDED 0")) << session.pane();
    for (int attempt = 0; attempt < 100 && !test::file_exists(dir / "stty.txt"); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string modes = test::read_file(dir / "stty.txt");
    // Raw mode is undone: the line discipline echoes and reads lines again.
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo"), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;
}

TEST(TerminalInTmux, TimeoutGivesTheTerminalBackBeforeItsLine) {
    std::string tmux = tmux_program();
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    test::TempDir dir;
    pack::PayloadPlan plan;
    plan.default_dir = "C:\\APP";
    plan.text = pack::build_text_block({{"welcome", {"Waiting for a key."}}});
    pack::FileEntry file;
    file.name = "A.TXT";
    file.data = {'a'};
    plan.files.push_back(file);
    std::string error;
    std::vector<uint8_t> installer = pack::build_installer(plan, &error);
    ASSERT_TRUE(error.empty()) << error;
    test::write_file(dir / "INSTALL.EXE", std::string(installer.begin(), installer.end()));

    TmuxSession session(tmux, dir / "tmux.socket");
    std::string command = std::string("'") + INSTUB_PATH +
                          "' run --timeout 1 --drive C=" + dir.path() + " " + dir.path() +
                          "/INSTALL.EXE; echo \"ENDED $?\"; sleep 30";
    ASSERT_EQ(session
                  .tmux({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "/bin/sh", "-c",
                         command})
                  .status,
              0);
    ASSERT_TRUE(session.wait_for("ENDED 2")) << session.pane();
    // The alternate screen is left and the cursor shown again; the line stands whole on the
    // shell's own screen, not cut into the picture.
    test::ProcessResult modes =
        session.tmux({"display", "-p", "-t", "t", "#{alternate_on} #{cursor_flag}"});
    EXPECT_EQ(modes.out, "0 1\n");
    EXPECT_NE(session.pane().find("instub run: the program did not end within 1 s and was stopped"),
              std::string::npos)
        << session.pane();
}

TEST(TerminalInTmux, An80x24PaneIsRefusedWithHowToGet25Rows) {
    std::string tmux = tmux_program();
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    test::TempDir dir;
    ASSERT_EQ(test::run_instub({"stub", "-o", dir / "INSTALL.EXE"}).status, 0);
    TmuxSession session(tmux, dir / "tmux.socket");
    std::string command = std::string("'") + INSTUB_PATH + "' run --drive C=" + dir.path() + " " +
                          dir.path() + "/INSTALL.EXE 2> " + dir.path() +
                          "/err.txt; echo \"ENDED $?\"; sleep 30";
    ASSERT_EQ(session
                  .tmux({"new-session", "-d", "-s", "t", "-x", "80", "-y", "24", "/bin/sh", "-c",
                         command})
                  .status,
              0);
    ASSERT_TRUE(session.wait_for("ENDED 2")) << session.pane();
    EXPECT_EQ(test::read_file(dir / "err.txt"),
              "instub run: the terminal is 80x24; the console needs at least 80x25 (resize the "
              "window, or in tmux 'resize-window -y 25'; --keys runs the installer headless)\n");
}

}  // namespace
