// builtin_stub.cpp: the DOS installer stub built into this instub.
//
// The bytes are INSTALL.EXE as the same build made it, turned into a generated source
// (tools/CMakeLists.txt); a build without the real-mode toolchain generates an empty one,
// and the packer then falls back to its minimal stub.
#include "lib/builtin_stub.hpp"

namespace pack {

extern const unsigned char kBuiltinStubBytes[];
extern const unsigned long kBuiltinStubBytesSize;

BuiltinStub builtin_stub() {
    if (kBuiltinStubBytesSize == 0) return {nullptr, 0};
    return {kBuiltinStubBytes, kBuiltinStubBytesSize};
}

}  // namespace pack
