// The two ways a run leaves its stages early without a run-time error; the
// door's one handler takes each to its end.
#pragma once

namespace qgate {

// Where the run must take its normal end from inside a wait or a read: the caller
// hung up, or a redirected standard input ran out while the door polled.
struct NormalEnd {};
// The line editor has written "*Break*": the rest is the error end's.
struct BreakEnd {};

}  // namespace qgate
