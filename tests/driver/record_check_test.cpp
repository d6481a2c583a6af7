// record_check_test.cpp: a record the format cannot hold is refused before its file is
// created, so that a file of that name already in the target is left as it was.
#include <gtest/gtest.h>

#include "driver/extract_support.hpp"

namespace {

using extract_test::file_entry;
using extract_test::Installation;
using pack::Storage;

// A packed record's data says nothing about its size, so only the size check stops a
// negative one; creating the file first would truncate the one already there.
TEST(RecordCheck, ANegativeSizeLeavesAnExistingFileOfThatName) {
    const struct {
        const char* what;
        uint32_t size;
    } cases[] = {
        {"size -1", 0xFFFFFFFFu},
        {"the most negative size", 0x80000000u},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        Installation installation;
        pack::PayloadPlan plan;
        plan.files = {file_entry("FIRST.TXT", extract_test::pattern_bytes(300, 1)),
                      file_entry("OLD.DAT", extract_test::noise_bytes(2000, 2), Storage::packed)};
        ASSERT_TRUE(installation.build(plan));
        std::vector<uint8_t> bytes = installation.payload();
        store_u32le(bytes.data() + installation.layout().file_records[1] + file_record::size,
                    each.size);
        installation.write_payload(bytes);
        test::write_file(installation.target() + "/OLD.DAT", "kept as it was");
        installation.begin("esc", {"Installing:", "", "", ""});
        EXPECT_EQ(installation.extract(0), ExtractResult::failed);
        EXPECT_EQ(test::read_file(installation.target() + "/OLD.DAT"), "kept as it was");
        EXPECT_TRUE(test::file_exists(installation.target() + "/FIRST.TXT"));
    }
}

}  // namespace
