// host_counters.hpp: what a run did, counted for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

uint32_t delay_calls();
uint64_t delay_total_ms();
struct ToneEvent {
    uint16_t frequency_hz;  // 0: tone off
    uint64_t at_delay_ms;   // total delay before the event
};
const std::vector<ToneEvent>& tones();
uint32_t key_reads();
// Every cell write, in order, while a log is set (nullptr stops it).
struct CellWrite {
    int column;
    int row;
    uint8_t character;
    uint8_t attribute;
    uint32_t delays_before;  // delay calls made before this write
};
void record_cell_writes(std::vector<CellWrite>* log);

}  // namespace host
