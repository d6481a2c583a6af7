// dos_kernels.cpp (host): the answers of MS-DOS 4.00 and of FreeDOS (kernel 2040) where
// they differ, chosen by the run's RunSettings::like.
#include "dos_kernels.hpp"

#include "dos_names.hpp"
#include "free_space.hpp"
#include "host_internal.hpp"

namespace host {
namespace {

constexpr uint16_t kDosInvalidFunction = 1;
constexpr uint16_t kDosTooManyOpenFiles = 4;

}  // namespace

bool like_freedos() {
    return g_settings.like == DosLike::freedos;
}

bool leading_blank_refused() {
    return !like_freedos();
}

uint16_t refused_name_error(DosCall call, uint16_t kind) {
    if (call == DosCall::change_dir) return kDosPathNotFound;
    if (like_freedos()) return kind;
    return call == DosCall::open || call == DosCall::create ? kDosFileNotFound : kDosPathNotFound;
}

uint16_t network_path_error(DosCall call, bool names_drive) {
    if (like_freedos()) return names_drive ? 0 : kDosInvalidFunction;
    return call == DosCall::change_dir ? kDosPathNotFound : kDosAccessDenied;
}

bool change_dir_refuses_trailing_backslash() {
    return !like_freedos();
}

uint16_t dotted_root_error() {
    return like_freedos() ? kDosPathNotFound : kDosAccessDenied;
}

uint16_t remove_folder_error() {
    return like_freedos() ? kDosAccessDenied : kDosFileNotFound;
}

uint16_t remove_device_error() {
    return like_freedos() ? kDosFileNotFound : kDosAccessDenied;
}

uint32_t root_entries(int drive) {
    return drive < 2 ? kFloppyRootEntries : kHardDiskRootEntries;
}

uint16_t root_full_error() {
    return like_freedos() ? kDosTooManyOpenFiles : kDosAccessDenied;
}

uint16_t folder_path_too_long_error() {
    return like_freedos() ? kDosPathNotFound : kDosAccessDenied;
}

uint16_t no_cluster_error() {
    return like_freedos() ? kDosDiskFull : kDosAccessDenied;
}

bool short_write_writes_nothing() {
    return !like_freedos();
}

bool file_services_take_break_keystroke() {
    return like_freedos();
}

}  // namespace host
