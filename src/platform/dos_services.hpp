// dos_services.hpp: the MS-DOS file, drive and process services the installer calls,
// named after their INT 21h functions.
//
// Files are raw byte streams reached through small integer handles. A failing call
// returns -1 (as a 32-bit value where the result is a position or a length). Paths are
// DOS paths: an optional drive letter and colon, components separated by backslashes.
#pragma once

#include "platform/compat.hpp"

using FileHandle = int16_t;
constexpr FileHandle kInvalidHandle = -1;
constexpr uint8_t kArchiveAttribute = 0x20;

// 3Dh, access 0.
FileHandle dos_open_read(const char* path);
// 3Fh: bytes read, 0 at the end of the file, -1 on failure.
int32_t dos_read(FileHandle handle, void* buffer, uint16_t count);
// 40h: bytes written, -1 on failure.
int32_t dos_write(FileHandle handle, const void* buffer, uint16_t count);
// 3Eh: 0 or -1.
int16_t dos_close(FileHandle handle);
// 42h: the new position, or -1.
int32_t dos_seek_start(FileHandle handle, int32_t offset);
int32_t dos_seek_current(FileHandle handle, int32_t offset);
int32_t dos_tell(FileHandle handle);
// 42h to the end and back: the length; the position is restored.
int32_t dos_file_length(FileHandle handle);
// 3Ch: creates or truncates, open for reading and writing.
FileHandle dos_create(const char* path, uint8_t attribute);
// 4400h: true when the handle reaches a character device (bit 7 of the device information
// in DX) rather than a file; false for a file and when DOS cannot tell. Drivers add device
// names at run time, so no list of names knows them all: only DOS can say.
bool dos_is_character_device(FileHandle handle);
// 41h: 0 or -1.
int16_t dos_delete(const char* path);
// 5701h: FAT time and date words. 0 or -1.
int16_t dos_set_time_stamp(FileHandle handle, uint16_t time, uint16_t date);
// 19h: 0 is A:.
uint8_t dos_get_drive();
// 0Eh: reports nothing; read the drive back with dos_get_drive.
void dos_select_drive(uint8_t drive);
// 3Bh, 39h: 0 or -1.
int16_t dos_change_dir(const char* path);
int16_t dos_make_dir(const char* path);

struct DiskFree {
    uint16_t available_clusters;
    uint16_t total_clusters;
    uint16_t bytes_per_sector;
    uint16_t sectors_per_cluster;  // 0xFFFF for a drive that does not exist
};
// 36h: drive 0 is the current drive, 1 is A:.
void dos_disk_free(uint8_t drive, DiskFree* result);

// Handle 1, outside the console window.
void dos_write_stdout(const char* text);

// Replaces the running program by path (tried bare, then .COM, then .EXE when it has no
// extension), with argument_count arguments of which the zeroth is not put into the
// command tail. Returns -1 for a failure found before loading; does not return when the
// program was started; a failure of the load itself ends the process with status 2.
int16_t dos_replace_program(const char* path, int16_t argument_count, const char* const* arguments);
