#pragma once
// Heap use of the benchmark process: the bytes held through operator new (the
// program's own allocations) and SQLite's own allocator, so a case can report
// the peak one call needs.
#include <cstdint>

namespace bench_support {

// Bytes currently held through operator new, and the most held since the
// last reset_heap_peak().
std::int64_t heap_in_use();
std::int64_t heap_peak();
void reset_heap_peak();

struct PeakUse {
    std::int64_t heap_bytes = 0;    // operator new: peak above the level at the start
    std::int64_t sqlite_bytes = 0;  // SQLite's allocator: peak above the level at the start
};

// The peak extra memory that `run` needs while it runs.
template <class F>
PeakUse peak_use(F&& run);

// --- implementation ---
std::int64_t sqlite_in_use();
std::int64_t sqlite_peak_reset();  // resets SQLite's high-water mark to the current use, gives that use
std::int64_t sqlite_peak();

template <class F>
PeakUse peak_use(F&& run) {
    const std::int64_t heap_start = heap_in_use();
    const std::int64_t sqlite_start = sqlite_peak_reset();
    reset_heap_peak();
    run();
    return PeakUse{heap_peak() - heap_start, sqlite_peak() - sqlite_start};
}

}  // namespace bench_support
