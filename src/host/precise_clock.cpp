/*
 * Reads the monotonic clock and waits for points on it, sleeping first and then polling.
 */
#include "host/precise_clock.h"

#include <cerrno>
#include <ctime>
#include <thread>

namespace host {

namespace precise {
namespace {
constexpr std::int64_t kWakeMarginUs = 150;
}

std::int64_t nowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void waitUntilUs(std::int64_t endUs) {
    const std::int64_t wake = endUs - kWakeMarginUs;
    if (nowUs() < wake) {
        const timespec until{time_t(wake / 1000000), long(wake % 1000000) * 1000};
        // The deadline is absolute, so a sleep interrupted by a signal resumes with the same
        // arguments and does not lengthen the wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
    while (nowUs() < endUs) std::this_thread::yield();
}
} // namespace precise

} // namespace host
