// character_device_test.cpp: the host's answer to "is this handle a device?", which the
// installer asks of every file it creates or opens before it writes or reads one byte.
#include <gtest/gtest.h>

#include "platform/dos_services.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"

namespace {

// The own program is the one path the host opens without the drive map, so it can reach a
// device; a file of the drive map never does.
TEST(CharacterDevice, ADeviceIsOneAndAFileIsNot) {
    test::TempDir dir;
    test::write_file(dir / "FILE.TXT", "a file");
    std::string error;
    host::clear_drives();
    ASSERT_TRUE(host::map_drive('C', dir.path(), &error)) << error;
    host::begin_run(host::RunSettings{});
    host::set_program("D:\\NULL.EXE", "/dev/null");
    FileHandle device = dos_open_read("D:\\NULL.EXE");
    ASSERT_NE(device, kInvalidHandle);
    EXPECT_TRUE(dos_is_character_device(device));
    EXPECT_EQ(dos_close(device), 0);
    FileHandle file = dos_open_read("C:\\FILE.TXT");
    ASSERT_NE(file, kInvalidHandle);
    EXPECT_FALSE(dos_is_character_device(file));
    EXPECT_EQ(dos_close(file), 0);
    EXPECT_FALSE(dos_is_character_device(file));  // closed: no handle at all
    host::set_program("", "");
    host::end_run();
}

}  // namespace
