// The next 1/70 s slot after `slot`, slept to: the frame rate of a paced door, for the
// programs that stand beside it in the many-doors bench.
#pragma once

#include <time.h>

namespace qgate::bench {

inline void sleepToNextFrame(timespec& slot) {
    slot.tv_nsec += 1'000'000'000 / 70;
    if (slot.tv_nsec >= 1'000'000'000) {
        slot.tv_nsec -= 1'000'000'000;
        ++slot.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &slot, nullptr);
}

}  // namespace qgate::bench
