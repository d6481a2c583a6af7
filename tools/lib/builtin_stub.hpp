// builtin_stub.hpp: the DOS installer stub as built into instub.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack {

// The bytes of the real-mode INSTALL.EXE built with this instub, or size 0 when the
// build carries none.
struct BuiltinStub {
    const uint8_t* data;
    size_t size;
};
BuiltinStub builtin_stub();

}  // namespace pack
