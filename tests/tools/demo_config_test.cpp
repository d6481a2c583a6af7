// demo_config_test.cpp: the demo's CONFIG.EXE is the program its source builds, so the
// demo's hand-off cases run that program and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace {

// The build tree's copy: instub is build/.../tools/instub, the DOS programs under dos/.
std::string built_config() {
    std::string instub = INSTUB_PATH;
    std::string tree = instub.substr(0, instub.rfind("/tools/"));
    return tree + "/dos/demo/CONFIG.EXE";
}

TEST(DemoConfig, TheCheckedInProgramIsTheOneItsSourceBuilds) {
    std::string built = built_config();
    if (!test::file_exists(built)) GTEST_SKIP() << built << " was not built (no DOS toolchain)";
    std::string checked_in =
        test::read_file(std::string(INSTUB_SOURCE_DIR) + "/examples/demo/files/common/config.exe");
    EXPECT_TRUE(test::read_file(built) == checked_in)
        << "examples/demo/files/common/config.exe differs from " << built
        << ": copy the built program there";
}

TEST(DemoConfig, IsAnMzProgramOfItsOwn) {
    std::string bytes =
        test::read_file(std::string(INSTUB_SOURCE_DIR) + "/examples/demo/files/common/config.exe");
    ASSERT_GE(bytes.size(), 64u);
    EXPECT_EQ(bytes.substr(0, 2), "MZ");
    EXPECT_NE(bytes.find("Lantern 2.0 configuration"), std::string::npos);
}

}  // namespace
