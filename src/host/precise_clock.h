#pragma once

#include <cstdint>

namespace host {

// The monotonic clock in microseconds, and a wait until a point on it that ends within a few
// microseconds of that point: the kernel wakes a sleeper some tens of microseconds late (more on
// a loaded machine), which three waits a cycle would add to every 25 ms read cycle. The wait
// sleeps to just short of its end, then watches the clock for the rest.
namespace precise {
std::int64_t nowUs();
void waitUntilUs(std::int64_t endUs);
} // namespace precise

} // namespace host
