// output_file_test.cpp: every command's outputs replace only regular files: a device, FIFO,
// socket or folder under the output's name is refused and left as it was, a link the user
// names is written through, and "-" is standard output.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "support/test_support.hpp"
#include "tools/tool_fixture.hpp"

namespace {

// A device node of the test's own where the system allows it (a copy of /dev/null's
// numbers), else a FIFO; both must be left alone. Returns the kind made.
std::string make_special(const std::string& path) {
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return "a character device";
    EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
    return "a FIFO";
}

bool is_kind(const std::string& path, mode_t kind) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

TEST(Outputs, ADeviceOrFifoIsRefusedAndLeftAsItWas) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    std::string node = dir / "node";
    std::string kind = make_special(node);
    mode_t node_kind = kind == "a FIFO" ? S_IFIFO : S_IFCHR;
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    struct {
        std::vector<std::string> arguments;
        std::string output;
        std::string what;
    } cases[] = {
        {{"pack", dir / "demo.toml", "-o", node}, node, kind},
        {{"stub", "-o", node}, node, kind},
        {{"pack", dir / "demo.toml", "-o", fifo}, fifo, "a FIFO"},
        {{"stub", "-o", fifo}, fifo, "a FIFO"},
        {{"stub", "-o", dir.path()}, dir.path(), "a folder"},
    };
    for (const auto& each : cases) {
        test::ProcessResult result = test::run_instub(each.arguments);
        EXPECT_EQ(result.status, 1) << each.arguments[0] << " " << each.output;
        // The last line (pack warns of the fixture's texts first).
        const std::string line =
            each.output + ": is " + each.what + ", not a regular file; left as it is\n";
        ASSERT_GE(result.err.size(), line.size());
        EXPECT_EQ(result.err.substr(result.err.size() - line.size()), line);
    }
    EXPECT_TRUE(is_kind(node, node_kind));
    EXPECT_TRUE(is_kind(fifo, S_IFIFO));
    // Nothing was left beside them.
    EXPECT_EQ(test::run_process({"/bin/sh", "-c", "ls -A " + dir.path() + " | grep instub"}).out,
              "");
}

TEST(Outputs, ASocketIsRefusedToo) {
    test::TempDir dir;
    std::string path = dir / "socket";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    test::ProcessResult result = test::run_instub({"stub", "-o", path});
    close(fd);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, path + ": is a socket, not a regular file; left as it is\n");
    EXPECT_TRUE(is_kind(path, S_IFSOCK));
}

TEST(Outputs, ALinkIsWrittenThroughToItsTargetAndDashIsStandardOutput) {
    test::TempDir dir;
    test::ProcessResult plain = test::run_instub({"stub", "-o", dir / "PLAIN.EXE"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::string stub = test::read_file(dir / "PLAIN.EXE");

    // A link to an existing file, and a dangling one: the target takes the bytes (keeping
    // an existing file's mode), the link stays a link.
    test::write_file(dir / "target.exe", "old");
    chmod((dir / "target.exe").c_str(), 0640);
    ASSERT_EQ(symlink("target.exe", (dir / "link.exe").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.exe", (dir / "dangling.exe").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    EXPECT_EQ(test::run_instub({"stub", "-o", dir / "link.exe"}).status, 0);
    EXPECT_EQ(test::run_instub({"stub", "-o", dir / "dangling.exe"}).status, 0);
    EXPECT_TRUE(is_kind(dir / "link.exe", S_IFLNK));
    EXPECT_TRUE(is_kind(dir / "dangling.exe", S_IFLNK));
    EXPECT_EQ(test::read_file(dir / "target.exe"), stub);
    EXPECT_EQ(test::read_file(dir / "sub/new.exe"), stub);
    struct stat info;
    ASSERT_EQ(stat((dir / "target.exe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // A link to a FIFO is refused like the FIFO, which is left alone.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(symlink("fifo", (dir / "to-fifo").c_str()), 0);
    test::ProcessResult refused = test::run_instub({"stub", "-o", dir / "to-fifo"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(is_kind(dir / "fifo", S_IFIFO));

    // Links that go round in a loop.
    ASSERT_EQ(symlink("loop-b", (dir / "loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (dir / "loop-b").c_str()), 0);
    test::ProcessResult loop = test::run_instub({"stub", "-o", dir / "loop-a"});
    EXPECT_EQ(loop.status, 1);
    EXPECT_EQ(loop.err, dir / "loop-a" + ": its symbolic links go round in a loop\n");

    // /dev/stdout leads to a pipe here: refused like any FIFO, not replaced by a file.
    test::ProcessResult through_proc = test::run_instub({"stub", "-o", "/dev/stdout"});
    EXPECT_EQ(through_proc.status, 1);
    EXPECT_EQ(through_proc.out, "");
    EXPECT_EQ(through_proc.err, "/dev/stdout: is a FIFO, not a regular file; left as it is\n");

    test::ProcessResult streamed = test::run_instub({"stub", "-o", "-"}, "", dir.path());
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.out, stub);
    EXPECT_FALSE(test::file_exists(dir / "-"));

    tool_test::write_demo(dir);
    test::ProcessResult installer =
        test::run_instub({"pack", "-q", dir / "demo.toml", "-o", dir / "INSTALL.EXE"});
    ASSERT_EQ(installer.status, 0) << installer.err;
    test::ProcessResult piped = test::run_instub({"pack", "-q", dir / "demo.toml", "-o", "-"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, test::read_file(dir / "INSTALL.EXE"));
}

TEST(Outputs, ANameNearTheLimitStillHasRoomForItsTemporary) {
    test::TempDir dir;
    std::string name = dir / (std::string(250, 'n') + ".exe");  // 254 bytes
    test::ProcessResult result = test::run_instub({"stub", "-o", name});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(test::file_exists(name));
}

TEST(Outputs, ShotRefusesToDrawOverItsOwnDump) {
    test::TempDir dir;
    std::string dump;
    for (int row = 0; row < 25; ++row)
        dump += std::string(80, ' ') + "\n";
    dump += "\n";
    for (int row = 0; row < 25; ++row)
        dump += std::string(160, '0') + "\n";
    dump += "cursor 1 1 hidden\n";
    test::write_file(dir / "screen.txt", dump);
    ASSERT_EQ(symlink("screen.txt", (dir / "alias.png").c_str()), 0);
    for (const std::string& output : {dir / "screen.txt", dir / "alias.png"}) {
        test::ProcessResult result = test::run_instub({"shot", dir / "screen.txt", "-o", output});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, output + ": is the dump being drawn (" + dir / "screen.txt" +
                                  "); nothing written\n");
        EXPECT_EQ(test::read_file(dir / "screen.txt"), dump);
    }
    // "-" is standard output: the PNG's bytes, and no file named "-".
    test::ProcessResult streamed =
        test::run_instub({"shot", dir / "screen.txt", "-o", "-"}, "", dir.path());
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.out.substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_FALSE(test::file_exists(dir / "-"));
    // A FIFO as the picture is refused without waiting on it.
    ASSERT_EQ(mkfifo((dir / "picture.png").c_str(), 0666), 0);
    test::ProcessResult fifo =
        test::run_instub({"shot", dir / "screen.txt", "-o", dir / "picture.png"});
    EXPECT_NE(fifo.status, 0);
    EXPECT_TRUE(is_kind(dir / "picture.png", S_IFIFO));
}

}  // namespace

namespace {

// A one-file installer of the demo, packed into dir/INSTALL.EXE.
void pack_demo(const test::TempDir& dir) {
    tool_test::write_demo(dir);
    test::ProcessResult pack =
        test::run_instub({"pack", "-q", dir / "demo.toml", "-o", dir / "INSTALL.EXE"});
    ASSERT_EQ(pack.status, 0) << pack.err;
}

TEST(Outputs, RunRefusesADumpNameThatHoldsADeviceAndAFifoInItsFolders) {
    test::TempDir dir;
    pack_demo(dir);
    test::write_file(dir / "keys.txt", "esc\n");
    std::string node = dir / "node";
    std::string kind = make_special(node);
    test::ProcessResult screen =
        test::run_instub({"run", "--keys", dir / "keys.txt", "--screen", node, "--drive",
                          "C=" + dir.path(), dir / "INSTALL.EXE"});
    EXPECT_EQ(screen.status, 2);
    EXPECT_EQ(screen.err, node + ": is " + kind + ", not a regular file; left as it is\n");

    // The dump never replaces the installer or the key script it runs from.
    std::string installer = test::read_file(dir / "INSTALL.EXE");
    for (const std::string& own : {dir / "INSTALL.EXE", dir / "keys.txt"}) {
        test::ProcessResult result =
            test::run_instub({"run", "--keys", dir / "keys.txt", "--screen", own, "--drive",
                              "C=" + dir.path(), dir / "INSTALL.EXE"});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(own + ": is the "), std::string::npos) << result.err;
    }
    EXPECT_EQ(test::read_file(dir / "INSTALL.EXE"), installer);
    EXPECT_EQ(test::read_file(dir / "keys.txt"), "esc\n");

    // A FIFO planted in the snapshot folder under the first dump's name: refused, not
    // waited on, and left there.
    ASSERT_EQ(mkdir((dir / "shots").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "shots/0001.txt").c_str(), 0666), 0);
    test::ProcessResult snapshots =
        test::run_instub({"run", "--keys", dir / "keys.txt", "--snapshots", dir / "shots",
                          "--drive", "C=" + dir.path(), dir / "INSTALL.EXE"});
    EXPECT_EQ(snapshots.status, 2);
    EXPECT_EQ(snapshots.err,
              dir / "shots/0001.txt" + ": is a FIFO, not a regular file; left as it is\n");
    EXPECT_TRUE(is_kind(dir / "shots/0001.txt", S_IFIFO));

    // A link planted there is replaced by the dump, and what it pointed at is untouched.
    unlink((dir / "shots/0001.txt").c_str());
    test::write_file(dir / "outside.txt", "keep");
    ASSERT_EQ(symlink("../outside.txt", (dir / "shots/0001.txt").c_str()), 0);
    snapshots = test::run_instub({"run", "--keys", dir / "keys.txt", "--snapshots", dir / "shots",
                                  "--drive", "C=" + dir.path(), dir / "INSTALL.EXE"});
    EXPECT_EQ(snapshots.status, 0) << snapshots.err;
    EXPECT_TRUE(is_kind(dir / "shots/0001.txt", S_IFREG));
    EXPECT_EQ(test::read_file(dir / "outside.txt"), "keep");
}

TEST(Outputs, TourReplacesALinkedIndexAndRefusesAFifoInItsFolder) {
    test::TempDir dir;
    pack_demo(dir);
    ASSERT_EQ(mkdir((dir / "tour").c_str(), 0755), 0);
    test::write_file(dir / "outside.html", "keep");
    ASSERT_EQ(symlink("../outside.html", (dir / "tour/index.html").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "tour/1-welcome.txt").c_str(), 0666), 0);
    test::ProcessResult tour = test::run_instub({"tour", dir / "INSTALL.EXE", "-o", dir / "tour"});
    EXPECT_EQ(tour.status, 1);
    EXPECT_NE(tour.err.find(dir / "tour/1-welcome.txt" +
                            ": is a FIFO, not a regular file; left as it is\n"),
              std::string::npos)
        << tour.err;
    EXPECT_TRUE(is_kind(dir / "tour/1-welcome.txt", S_IFIFO));
    EXPECT_TRUE(is_kind(dir / "tour/index.html", S_IFREG));
    EXPECT_EQ(test::read_file(dir / "outside.html"), "keep");
}

}  // namespace
