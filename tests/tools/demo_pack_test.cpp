// demo_pack_test.cpp: the example products packed, verified and extracted back: every file
// of every variant byte for byte, with the time stamp its manifest gives it.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "lib/manifest.hpp"
#include "lib/payload_reader.hpp"
#include "support/test_support.hpp"
#include "tools/tool_fixture.hpp"

namespace {

// Packs an example manifest with the instub program, then compares what verify, list and extract
// report with the same manifest loaded in-process through pack::load_manifest. The loaded plan
// supplies the expected names, bytes and time stamps, so a change to an example needs no change
// here. Each variant is extracted into its own folder, and the names found there must equal the
// expected set; the set also removes any dependence on readdir's order.
std::set<std::string> entries_of(const std::string& directory) {
    std::set<std::string> names;
    if (DIR* listing = opendir(directory.c_str())) {
        while (dirent* entry = readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.insert(entry->d_name);
        closedir(listing);
    }
    return names;
}

class DemoPack : public ::testing::TestWithParam<const char*> {};

TEST_P(DemoPack, PacksVerifiesAndExtractsEveryVariantByteForByte) {
    const std::string manifest_path = std::string(INSTUB_SOURCE_DIR) + "/" + GetParam();
    pack::Manifest manifest;
    std::string error;
    ASSERT_TRUE(pack::load_manifest(manifest_path, &manifest, &error)) << error;

    test::TempDir dir;
    test::ProcessResult packed =
        test::run_instub({"pack", manifest_path, "-o", dir / "INSTALL.EXE"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    test::ProcessResult verify = test::run_instub({"verify", dir / "INSTALL.EXE"});
    ASSERT_EQ(verify.status, 0) << verify.out;
    test::ProcessResult list = test::run_instub({"list", dir / "INSTALL.EXE"});
    ASSERT_EQ(list.status, 0) << list.err;

    // A manifest without variants has a count of 0, yet its files must still be extracted once, as
    // variant 1.
    int variants = std::max<int>(1, manifest.plan.variant_count);
    for (int variant = 1; variant <= variants; ++variant) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        std::string out = dir / ("v" + std::to_string(variant));
        test::ProcessResult extract = test::run_instub(
            {"extract", dir / "INSTALL.EXE", out, "--variant", std::to_string(variant)});
        ASSERT_EQ(extract.status, 0) << extract.err;
        std::set<std::string> expected;
        for (const pack::FileEntry& file : manifest.plan.files) {
            // Variant 0 marks a file that belongs to all variants.
            if (file.variant > 0 && file.variant != variant) continue;
            expected.insert(file.name);
            std::string written = out + "/" + file.name;
            EXPECT_EQ(test::read_file(written), std::string(file.data.begin(), file.data.end()))
                << file.name;
            // The stamp is in FAT form, with years from 1980 and seconds halved: date 0x1D6E gives
            // 14, 11 and 14, which is 1994-11-14, and time 0x1000 gives 02:00:00.
            time_t stamp = tool_test::local_seconds(
                1980 + (file.file_date >> 9), (file.file_date >> 5) & 15, file.file_date & 31,
                file.file_time >> 11, (file.file_time >> 5) & 63, (file.file_time & 31) * 2);
            EXPECT_EQ(tool_test::mtime_of(written), stamp) << file.name;
            EXPECT_NE(list.out.find("  " + file.name + " "), std::string::npos) << file.name;
        }
        // Equality also catches a file of another variant that was extracted by mistake.
        EXPECT_EQ(entries_of(out), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, DemoPack,
                         ::testing::Values("examples/demo/demo.toml",
                                           "examples/demo/update/update.toml"));

}  // namespace
