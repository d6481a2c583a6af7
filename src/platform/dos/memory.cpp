// memory.cpp (DOS): heap blocks as DOS memory blocks (INT 21h 48h and 49h).
//
// The program's own block was shrunk at start-up to code, data and stack, so these
// blocks come out of the rest of conventional memory. The few that exist at a time are
// remembered, so that they can all be given back before another program is loaded over
// this one.
#include "platform/memory.hpp"
#include "dos_internal.hpp"
#include "platform/dos_layout.hpp"

namespace {

// The text block, the revision table and one dictionary: no more are alive at once.
constexpr uint16_t kTrackedBlocks = 4;

uint16_t g_segments[kTrackedBlocks];

}  // namespace

bool far_alloc(FarBlock* block, uint16_t size) {
    if (size == 0) return false;
    uint16_t* slot = nullptr;
    for (uint16_t& each : g_segments)
        if (each == 0) slot = &each;
    if (slot == nullptr) return false;
    dos::Registers registers;
    registers.ax = 0x4800;
    registers.bx = static_cast<uint16_t>(dos_layout::paragraphs_for(size));
    if (!dos::int21(&registers)) return false;
    *slot = registers.ax;
    block->segment = registers.ax;
    block->base = 0;
    block->size = size;
    return true;
}

void far_free(FarBlock* block) {
    for (uint16_t& each : g_segments) {
        if (each != 0 && each == block->segment && block->base == 0) {
            dos::free_block(each);
            each = 0;
        }
    }
    *block = FarBlock{};
}

FarBlock far_from_near(void* buffer, uint16_t size) {
    FarBlock block;
    block.segment = dos::own_segment();
    block.base = dos::near_offset(buffer);
    block.size = size;
    return block;
}

namespace dos {

void release_far_blocks() {
    for (uint16_t& each : g_segments) {
        if (each != 0) free_block(each);
        each = 0;
    }
}

}  // namespace dos
