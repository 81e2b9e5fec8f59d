// The clock the console counts time on: monotonic, so that a change of the wall
// clock moves no time-out, tick or frame.
#pragma once

#include <chrono>

namespace qgate {

using Clock = std::chrono::steady_clock;

}  // namespace qgate
