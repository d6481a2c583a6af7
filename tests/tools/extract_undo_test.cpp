// extract_undo_test.cpp: extract's files take their names all together, or none does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "lib/payload_builder.hpp"
#include "lib/payload_reader.hpp"
#include "support/test_support.hpp"

namespace {

pack::FileEntry stored_file(const std::string& name, std::vector<uint8_t> data) {
    pack::FileEntry file;
    file.name = name;
    file.storage = pack::Storage::stored;
    file.data = std::move(data);
    file.file_date = (1995 - 1980) << 9 | 1 << 5 | 1;
    return file;
}

bool temporary_present(const std::string& folder) {
    for (const std::string& name : test::names_in(folder))
        if (name.rfind(".instub-", 0) == 0) return true;
    return false;
}

// A name taken by a folder while the files are decoded fails the last file as it takes
// its name: the earlier files give theirs back, and a file replaced is there again.
TEST(ExtractUndo, AFailureWhileTheFilesTakeTheirNamesLeavesTheFolderAsItWas) {
    test::TempDir dir;
    pack::PayloadPlan plan;
    plan.default_dir = "C:\\APP";
    plan.text = pack::build_text_block({{"welcome", {"Hello"}}});
    plan.files = {stored_file("A.TXT", {'n', 'e', 'w'}), stored_file("B.TXT", {'b'}),
                  // Long enough to decode that the folder below appears meanwhile.
                  stored_file("BIG.DAT", std::vector<uint8_t>(64u << 20, 0))};
    plan.files[2].storage = pack::Storage::packed;
    std::string error;
    std::vector<uint8_t> installer = pack::build_installer(plan, &error);
    ASSERT_TRUE(error.empty()) << error;
    test::write_file(dir / "INSTALL.EXE", std::string(installer.begin(), installer.end()));
    std::string out = dir / "out";
    mkdir(out.c_str(), 0755);
    test::write_file(out + "/A.TXT", "old");
    std::vector<std::string> written;
    payload_reader::Problem problem;
    auto extracting = std::async(std::launch::async, [&] {
        return payload_reader::extract_payload(dir / "INSTALL.EXE", out, 1, &written, &problem);
    });
    // A.TXT replaces a file, so it is decoded under a temporary name of its own: once that
    // shows, the listing is done and the linking not yet begun.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!temporary_present(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(mkdir((out + "/BIG.DAT").c_str(), 0755), 0);
    EXPECT_FALSE(extracting.get());
    EXPECT_NE(problem.what.find("file \"BIG.DAT\": cannot be replaced"), std::string::npos)
        << problem.what;
    EXPECT_EQ(test::read_file(out + "/A.TXT"), "old");
    EXPECT_EQ(test::names_in(out), (std::vector<std::string>{"A.TXT", "BIG.DAT"}));
    EXPECT_TRUE(written.empty());
}

}  // namespace
