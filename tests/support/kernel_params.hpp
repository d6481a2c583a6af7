// kernel_params.hpp: the DOS kernels the emulator tests boot, one test instance per kernel.
//
// The kernels are the user's (lib/dos_kernel.hpp): whatever INSTUB_DOS and the data folder
// hold when the tests are listed and run. A suite instantiated with kernel_params() has
// one instance per kernel found, named after it, or one "no_kernel" instance that skips
// with the line of no_kernel_message(), so that ctest shows the tests as skipped.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "lib/dos_kernel.hpp"
#include "lib/qemu_runner.hpp"

namespace test {

inline const std::vector<qemu::DosKernel>& dos_kernels() {
    static const std::vector<qemu::DosKernel> kernels = qemu::find_dos_kernels();
    return kernels;
}

constexpr const char* kNoKernel = "no_kernel";

// A parameter per kernel (its place in dos_kernels()), or kNoKernel alone.
inline std::vector<std::string> kernel_params() {
    std::vector<std::string> params;
    for (size_t index = 0; index < dos_kernels().size(); ++index)
        params.push_back(std::to_string(index));
    if (params.empty()) params.push_back(kNoKernel);
    return params;
}

// The kernel a parameter stands for, or nullptr for kNoKernel.
inline const qemu::DosKernel* kernel_named(const std::string& param) {
    if (param.empty() || param.find_first_not_of("0123456789") != std::string::npos) return nullptr;
    size_t index = std::stoul(param);
    return index < dos_kernels().size() ? &dos_kernels()[index] : nullptr;
}

// The instance's name: the kernel's (letters, digits and '_'), with its place when an
// earlier kernel has the same name.
inline std::string kernel_param_name(const ::testing::TestParamInfo<std::string>& info) {
    const qemu::DosKernel* kernel = kernel_named(info.param);
    if (kernel == nullptr) return kNoKernel;
    std::string name;
    for (char each : kernel->name)
        name += std::isalnum(static_cast<unsigned char>(each)) ? each : '_';
    for (size_t index = 0; index < info.index; ++index)
        if (dos_kernels()[index].name == kernel->name) return name + "_" + info.param;
    return name;
}

// instub qemu's arguments with --dos naming the kernel: `arguments` start with "qemu".
inline std::vector<std::string> with_kernel(std::vector<std::string> arguments,
                                            const qemu::DosKernel& kernel) {
    arguments.insert(arguments.begin() + 1, {"--dos", kernel.source});
    return arguments;
}

}  // namespace test

// In a test of a suite instantiated with kernel_params(): binds `kernel` to the instance's
// kernel, or skips with the one line saying what is missing and where it is looked for.
#define KERNEL_OR_SKIP(kernel)                                                      \
    const qemu::DosKernel* kernel = test::kernel_named(GetParam());                 \
    if (kernel == nullptr) GTEST_SKIP() << qemu::no_kernel_message();               \
    if (!qemu::qemu_available())                                                    \
    GTEST_SKIP() << "qemu-system-i386 or mtools is not installed (" << kernel->name \
                 << " not booted)"

// For a test whose table holds what FreeDOS does: where the MS-DOS family answers
// otherwise (the differences `instub run --like` is for), its instance is skipped, saying
// which differences those are.
#define SKIP_IF_TABLE_IS_FREEDOS(kernel, differences)                                 \
    if ((kernel)->family == qemu::DosFamily::msdos)                                   \
    GTEST_SKIP() << (kernel)->name << ": this test's table holds FreeDOS's answers; " \
                 << "the MS-DOS family differs in " << (differences)

namespace test {

constexpr const char* kDosboxSide = "dosbox";

// For a suite that holds the host against one emulator at a time: DOSBox, then each
// kernel under QEMU (or kNoKernel).
inline std::vector<std::string> emulator_params() {
    std::vector<std::string> params = {kDosboxSide};
    for (const std::string& each : kernel_params())
        params.push_back(each);
    return params;
}

inline std::string emulator_param_name(const ::testing::TestParamInfo<std::string>& info) {
    if (info.param == kDosboxSide) return kDosboxSide;
    ::testing::TestParamInfo<std::string> kernel_info(info.param, info.index - 1);
    return "qemu_" + kernel_param_name(kernel_info);
}

}  // namespace test
