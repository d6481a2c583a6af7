// input_bounds_test.cpp: no command waits on a FIFO or reads an input without a bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace {

// The inputs that must be refused at once: a FIFO nobody writes, a device that never
// ends, and a sparse file of a terabyte.
struct Input {
    const char* what;
    std::string path;
};

std::vector<Input> hostile_inputs(const test::TempDir& dir) {
    std::string fifo = dir / "fifo";
    mkfifo(fifo.c_str(), 0644);
    std::string huge = dir / "huge";
    int file = open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_GE(file, 0);
    EXPECT_EQ(ftruncate(file, off_t{1} << 40), 0);
    close(file);
    return {{"a FIFO", fifo}, {"/dev/zero", "/dev/zero"}, {"a 1 TiB sparse file", huge}};
}

TEST(InputBounds, NoCommandBlocksOnAFifoOrReadsAnInputWithoutBound) {
    test::TempDir dir;
    test::write_file(dir / "HELLO.COM", std::string("\xb8\x00\x4c\xcd\x21", 5));
    struct Command {
        const char* what;
        std::vector<std::string> before;  // the arguments before the input
        std::vector<std::string> after;   // and after it
    };
    const Command kCommands[] = {
        {"shot DUMP", {"shot"}, {"-o", dir / "out.png"}},
        {"run --keys", {"run", "--keys"}, {"HELLO.COM"}},
        {"dosbox --keys", {"dosbox", "--no-sandbox", "--keys"}, {"HELLO.COM"}},
        {"qemu --keys", {"qemu", "--no-sandbox", "--keys"}, {"HELLO.COM"}},
    };
    for (const Input& input : hostile_inputs(dir)) {
        for (const Command& command : kCommands) {
            SCOPED_TRACE(std::string(command.what) + " of " + input.what);
            // A command that waited would be stopped here, with status 124.
            std::vector<std::string> arguments = {"/usr/bin/timeout", "20", INSTUB_PATH};
            arguments.insert(arguments.end(), command.before.begin(), command.before.end());
            arguments.push_back(input.path);
            arguments.insert(arguments.end(), command.after.begin(), command.after.end());
            test::ProcessResult result = test::run_process(arguments, "", dir.path());
            EXPECT_NE(result.status, 0);
            EXPECT_NE(result.status, 124) << "it waited";
            EXPECT_LT(result.status, 128) << "it died: " << result.err;
            EXPECT_NE(result.err.find(input.path + ": cannot be read"), std::string::npos)
                << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
    }
    EXPECT_FALSE(test::file_exists(dir / "out.png"));
}

// "-" is standard input, read with the same bound.
TEST(InputBounds, KeysFromStandardInputAreBoundedToo) {
    test::TempDir dir;
    test::write_file(dir / "HELLO.COM", std::string("\xb8\x00\x4c\xcd\x21", 5));
    test::ProcessResult result = test::run_process(
        {"/bin/sh", "-c",
         std::string("head -c 3000000 /dev/zero | ") + INSTUB_PATH + " run --keys - HELLO.COM"},
        "", dir.path());
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("-: cannot be read: more than the 1048576 bytes"), std::string::npos)
        << result.err;
}

}  // namespace
