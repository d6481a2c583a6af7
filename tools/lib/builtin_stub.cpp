// builtin_stub.cpp: no DOS stub is built into this instub yet.
#include "lib/builtin_stub.hpp"

namespace pack {

BuiltinStub builtin_stub() { return {nullptr, 0}; }

}  // namespace pack
