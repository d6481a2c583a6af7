// pack_inputs_test.cpp: instub pack on inputs that are not plain small files (FIFOs, sources
// too large for any installer, an output that names an input), the installer size limit,
// and list --json on files without a payload.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/lzw_encode.hpp"
#include "lib/payload_builder.hpp"
#include "support/test_support.hpp"
#include "tools/tool_fixture.hpp"

namespace {

const std::string kHead =
    "default_dir = 'C:\\DEMO'\n"
    "texts = \"texts.txt\"\n";

// A file of size bytes that takes no room on disk: its bytes read as zeros.
void write_sparse(const std::string& path, off_t size) {
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(ftruncate(descriptor, size), 0);
    close(descriptor);
}

int line_count(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(PackInputs, AwkwardInputsGiveOneLineAndStatusOneBeforeAnythingIsRead) {
    struct Case {
        const char* label;
        std::string manifest;  // after kHead
        const char* prefix;    // the file and line the message starts with, after dir/
        // An "@" stands for the temporary folder, whose path is known only at run time.
        const char* expected;
    };
    // The limit is 2047 pages of 512 bytes, or 1048064. A stored file counts at full size, so
    // 2000000 bytes fail alone, while 600000 bytes fit once but not twice. For a packed file the
    // best that LZW could do is counted, and 4 GiB fails even then.
    const Case cases[] = {
        {"a texts file that is a FIFO", "",
         "demo.toml:2: ", "texts \"@/fifo\" cannot be read (not a regular file)"},
        {"a source that is a FIFO", "[[file]]\nsource = \"fifo\"\n",
         "demo.toml:4: ", "file \"fifo\": cannot be read (not a regular file)"},
        {"a source that is a folder", "[[file]]\nsource = \"files\"\n",
         "demo.toml:4: ", "file \"files\": cannot be read (a folder, not a regular file)"},
        {"a 4 GiB source", "[[file]]\nsource = \"huge.bin\"\n", "demo.toml:4: ",
         "file \"huge.bin\": is 4294967296 bytes, more than an installer can hold (1048064 "
         "bytes) even packed as tightly as LZW packs"},
        {"a 1 GiB stored source", "[[file]]\nsource = \"giga.bin\"\nstorage = \"stored\"\n",
         "demo.toml:4: ", "file \"giga.bin\": is 1073741824 bytes, more than an installer"},
        {"2 MB stored after a packed file",
         "[[file]]\nsource = \"files/readme.txt\"\n[[file]]\nsource = \"two.bin\"\n"
         "storage = \"stored\"\n",
         "demo.toml:6: ", "file \"two.bin\": is 2000000 bytes, more than an installer"},
        {"600 KB stored after 600 KB stored",
         "[[file]]\nsource = \"six.bin\"\nstorage = \"stored\"\n[[file]]\nsource = "
         "\"six.bin\"\nname = \"SIX2.BIN\"\nstorage = \"stored\"\n",
         "demo.toml:7: ",
         "file \"six.bin\": with the files before it, more than an installer can hold (1048064 "
         "bytes) even packed as tightly as LZW packs"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        test::TempDir dir;
        tool_test::write_demo(dir);
        // Opening a FIFO for reading waits for a writer, and none comes here: pack has to look at
        // the file's type before it opens the file, or this test would hang.
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
        // The shift is done in off_t because 4 << 30 does not fit in a 32-bit int.
        write_sparse(dir / "huge.bin", off_t{4} << 30);
        write_sparse(dir / "giga.bin", off_t{1} << 30);
        write_sparse(dir / "two.bin", 2000000);
        write_sparse(dir / "six.bin", 600000);
        std::string manifest = kHead + each.manifest;
        // This case needs another value for texts, and TOML does not allow a key twice, so the
        // whole manifest is replaced instead of extended.
        if (std::string(each.label) == "a texts file that is a FIFO")
            manifest = "default_dir = 'C:\\DEMO'\ntexts = \"fifo\"\n";
        test::write_file(dir / "demo.toml", manifest);
        test::ProcessResult pack =
            test::run_instub({"pack", dir / "demo.toml", "-o", dir / "OUT.EXE"});
        EXPECT_EQ(pack.status, 1) << pack.err;
        std::string expected = each.expected;
        size_t at = expected.find('@');
        if (at != std::string::npos) expected.replace(at, 1, dir.path());
        EXPECT_EQ(pack.err.substr(0, (dir / each.prefix).size()), dir / each.prefix) << pack.err;
        EXPECT_NE(pack.err.find(expected), std::string::npos) << pack.err;
        // One line in all: the first problem ends the run, with no further messages caused by it.
        EXPECT_EQ(line_count(pack.err), 1) << pack.err;
        EXPECT_FALSE(test::file_exists(dir / "OUT.EXE"));
    }
}

TEST(PackInputs, AnOutputNamingAnInputIsRefusedAndTheInputKept) {
    struct Case {
        const char* label;
        const char* output;  // under dir
        const char* message;
    };
    // The two links show that files are compared by identity and not by path: a hard link has a
    // different name for the same file, and a symbolic link has to be followed to the stub. A
    // texts file or source is reported at its manifest line; the manifest and the stub, which have
    // no such line, are reported under the output's name.
    const Case cases[] = {
        {"the manifest", "demo.toml", "@/demo.toml: the output is the input \"@/demo.toml\""},
        {"the texts file", "texts.txt",
         "@/demo.toml:4: \"@/texts.txt\" is also the output (-o @/texts.txt)"},
        {"a source", "files/demo.exe",
         "@/demo.toml:12: \"@/files/demo.exe\" is also the output (-o @/files/demo.exe)"},
        {"a hard link to a source", "link.exe",
         "@/demo.toml:12: \"@/files/demo.exe\" is also the output (-o @/link.exe)"},
        {"a symbolic link to the stub", "stub-link.exe",
         "@/stub-link.exe: the output is the input \"@/STUB.EXE\""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        test::TempDir dir;
        tool_test::write_demo(dir);
        // The stub must exist as a file and be passed with --stub, since that is what makes it an
        // input here.
        ASSERT_EQ(test::run_instub({"stub", "-o", dir / "STUB.EXE"}).status, 0);
        ASSERT_EQ(link((dir / "files/demo.exe").c_str(), (dir / "link.exe").c_str()), 0);
        ASSERT_EQ(symlink((dir / "STUB.EXE").c_str(), (dir / "stub-link.exe").c_str()), 0);
        // Read through the output's name, so for a link these are the bytes of the input behind
        // it.
        std::string before = test::read_file(dir / each.output);
        test::ProcessResult pack = test::run_instub(
            {"pack", "--stub", dir / "STUB.EXE", dir / "demo.toml", "-o", dir / each.output});
        EXPECT_EQ(pack.status, 1);
        std::string message = each.message;
        // A message may hold the mark up to three times, so the search is repeated until none is
        // left.
        for (size_t at = message.find('@'); at != std::string::npos; at = message.find('@'))
            message.replace(at, 1, dir.path());
        EXPECT_EQ(pack.err, message + "; nothing written\n");
        EXPECT_EQ(test::read_file(dir / each.output), before);
    }
}

TEST(PackInputs, TheBestCaseBoundIsNeverBeatenAndRunsOfOneByteReachIt) {
    // In a run of one byte each LZW code can cover one byte more than the code before it, which is
    // the fastest growth possible: 13 codes cover 91 bytes and 14 cover 105, so 100 equal bytes
    // take 14 codes. The bound must not exceed the real size, or pack would refuse files that fit,
    // and for runs it may be at most 2 bytes too low.
    for (size_t size : {size_t{1}, size_t{2}, size_t{100}, size_t{4096}, kLzwPieceBytes}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> run(size, 'a');
        size_t packed = lzw_encode_block(run.data(), run.size()).size();
        EXPECT_GE(packed, lzw_best_case_bytes(size));
        EXPECT_LE(packed, lzw_best_case_bytes(size) + 2);
        // Mixed data packs less tightly than a run, and the bound must hold for it too.
        std::vector<uint8_t> text = test::pattern_bytes(size);
        EXPECT_GE(lzw_encode_block(text.data(), text.size()).size(), lzw_best_case_bytes(size));
    }
    // Three full pieces and 5 bytes more, so that the bound for whole files is tested across piece
    // boundaries and with a short last piece.
    std::vector<uint8_t> file(3 * kLzwPieceBytes + 5, 0);
    EXPECT_GE(lzw_encode_file(file.data(), file.size()).size(),
              lzw_best_case_file_bytes(file.size()));
}

// The size of the installer pack writes for one stored file of size bytes.
uint64_t packed_size(const test::TempDir& dir, size_t size, int* status) {
    test::write_file(dir / "data.bin", tool_test::noise_bytes(size, 3));
    test::write_file(dir / "one.toml",
                     kHead + "[[file]]\nsource = \"data.bin\"\nstorage = \"stored\"\n");
    test::ProcessResult pack =
        test::run_instub({"pack", dir / "one.toml", "-o", dir / "ONE.EXE"}, "");
    *status = pack.status;
    return pack.status == 0 ? test::read_file(dir / "ONE.EXE").size() : 0;
}

TEST(InstallerLimit, TheLargestInstallerPacksAndVerifiesAndOneParagraphMoreIsRefused) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    test::write_file(dir / "texts.txt", "[welcome]\n");
    int status = 0;
    uint64_t small = packed_size(dir, 1000, &status);
    ASSERT_EQ(status, 0);
    // Every 16 bytes more data is one paragraph more header: the largest that fits.
    size_t largest = 1000 + static_cast<size_t>(pack::kMaxInstallerBytes - small) / 16 * 16;
    uint64_t at_limit = packed_size(dir, largest, &status);
    ASSERT_EQ(status, 0);
    EXPECT_LE(at_limit, pack::kMaxInstallerBytes);
    // Less than one paragraph is left, which proves that the next step up must fail.
    EXPECT_GT(at_limit, pack::kMaxInstallerBytes - 16);
    test::ProcessResult verify = test::run_instub({"verify", dir / "ONE.EXE"});
    EXPECT_EQ(verify.status, 0) << verify.out;

    // one.toml still names data.bin, so replacing the data is enough. The new output name keeps
    // the valid ONE.EXE from hiding a wrongly written file.
    test::write_file(dir / "data.bin", tool_test::noise_bytes(largest + 16, 3));
    test::ProcessResult pack = test::run_instub({"pack", dir / "one.toml", "-o", dir / "TWO.EXE"});
    EXPECT_EQ(pack.status, 1);
    EXPECT_EQ(pack.err, dir / "one.toml:3: the installer reaches " + std::to_string(at_limit + 16) +
                            " bytes here, over the 1048064 (2047 pages of 512) that every DOS "
                            "loader takes\n");
    EXPECT_FALSE(test::file_exists(dir / "TWO.EXE"));
}

TEST(InstallerLimit, TheMessageGivesTheSizeAtTheFileItNamesNotTheTotal) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    test::write_file(dir / "texts.txt", "[welcome]\n");
    // Noise does not shrink under LZW, so each file counts at about its full size: 400000 bytes
    // fit, and the second file takes the sum past 1048064.
    test::write_file(dir / "files/big1.bin", tool_test::noise_bytes(400000, 1));
    test::write_file(dir / "files/big2.bin", tool_test::noise_bytes(700000, 2));
    test::write_file(dir / "files/big3.bin", tool_test::noise_bytes(300000, 3));
    const std::string first = kHead + "[[file]]\nsource = \"files/big1.bin\"\n";
    test::write_file(dir / "first.toml", first);
    ASSERT_EQ(test::run_instub({"pack", dir / "first.toml", "-o", dir / "FIRST.EXE"}).status, 0);
    uint64_t first_size = test::read_file(dir / "FIRST.EXE").size();

    test::write_file(dir / "big.toml", first +
                                           "[[file]]\nsource = \"files/big2.bin\"\n"
                                           "[[file]]\nsource = \"files/big3.bin\"\n");
    test::ProcessResult pack = test::run_instub({"pack", dir / "big.toml", "-o", dir / "OUT.EXE"});
    EXPECT_EQ(pack.status, 1);
    const std::string prefix = dir / "big.toml:5: the installer reaches ";
    // Fatal, because the number is read from just behind this prefix; stoull then stops at the
    // space after the digits.
    ASSERT_EQ(pack.err.substr(0, prefix.size()), prefix) << pack.err;
    uint64_t reached = std::stoull(pack.err.substr(prefix.size()));
    // The second file's record and data on top of the first installer, within the padding
    // to a paragraph; the third file's 300000 bytes are not counted.
    uint64_t expected = first_size + 22 + 700000;
    // The padding may differ by less than 16 bytes either way. Had the third file been counted,
    // the result would be some 300000 bytes too high.
    EXPECT_LT(reached, expected + 16) << pack.err;
    EXPECT_GT(reached + 16, expected) << pack.err;
}

TEST(InstallerLimit, VerifyRefusesAnInstallerOf2048Pages) {
    pack::PayloadPlan plan;
    plan.default_dir = "C:\\X";
    plan.text = pack::build_text_block({{"welcome", {"hi"}}});
    pack::FileEntry file;
    file.name = "BIG.BIN";
    file.storage = pack::Storage::stored;
    // The data alone fills the limit, so the rest of the installer is certain to take it over.
    std::vector<uint8_t> noise = test::noise_bytes(pack::kMaxInstallerBytes, 5);
    file.data = noise;
    plan.files.push_back(file);
    std::string error;
    // Built through the library because the pack command refuses such a size; build_installer
    // reports no error for it, which leaves verify to find the excess.
    std::vector<uint8_t> installer = pack::build_installer(plan, &error);
    ASSERT_EQ(error, "");
    ASSERT_GT(installer.size(), pack::kMaxInstallerBytes);
    test::TempDir dir;
    test::write_file(dir / "BIG.EXE", std::string(installer.begin(), installer.end()));
    test::ProcessResult verify = test::run_instub({"verify", dir / "BIG.EXE"});
    EXPECT_EQ(verify.status, 1);
    // Rounded up to whole pages: 1048065 bytes, one over the limit, already make 2048. Offset 4 in
    // the message is where an MZ header keeps its page count.
    uint64_t pages = (installer.size() + 511) / 512;
    EXPECT_EQ(verify.out, dir / "BIG.EXE: offset 4: the installer takes " + std::to_string(pages) +
                              " pages of 512 bytes, over the 2047 that every DOS loader takes\n");
}

TEST(VerifyInputs, AFifoIsRefusedWithoutWaitingForAWriter) {
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "FIFO.EXE").c_str(), 0644), 0);
    // Without a check of the file's type, opening the FIFO would wait for a writer and the test
    // would not end. Verify gives its findings on standard output, hence out and not err.
    test::ProcessResult verify = test::run_instub({"verify", dir / "FIFO.EXE"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out, dir / "FIFO.EXE: offset 0: is not a regular file\n");
}

TEST(ListJson, AFileWithoutAPayloadStillGivesJsonWithTheProblem) {
    test::TempDir dir;
    test::write_file(dir / "TEXT.EXE", "hello, this text file is not a DOS program\n");
    ASSERT_EQ(test::run_instub({"stub", "-o", dir / "STUB.EXE"}).status, 0);
    struct Case {
        const char* file;
        const char* json;
    };
    // The text file's whole output is known in advance. For the stub only the start of the problem
    // is fixed, as its offset depends on the stub's size.
    const Case cases[] = {
        {"TEXT.EXE", "{\n  \"problem\": {\"offset\": 0, \"what\": \"not an MZ executable\"}\n}\n"},
        {"STUB.EXE", "\"problem\": {\"offset\": "},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.file);
        test::ProcessResult list = test::run_instub({"list", "--json", dir / each.file});
        // The failure shows in three places: the status, one line on standard error, and JSON on
        // standard output that a program can still parse.
        EXPECT_EQ(list.status, 1);
        EXPECT_NE(list.out.find(each.json), std::string::npos) << list.out;
        EXPECT_EQ(list.out.substr(0, 2), "{\n") << list.out;
        EXPECT_EQ(line_count(list.err), 1) << list.err;
    }
    // The stub is a valid MZ program, so list can also say where a payload would begin, which it
    // cannot do for a text file.
    test::ProcessResult stub = test::run_instub({"list", "--json", dir / "STUB.EXE"});
    EXPECT_NE(stub.out.find("\"payload_offset\": "), std::string::npos) << stub.out;
    EXPECT_NE(stub.out.find("no payload"), std::string::npos) << stub.out;
}

}  // namespace
