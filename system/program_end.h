// The program's three ends: normal, after a run-time error, and the break end.
// Each closes every file and the console and exits with status 0.
#pragma once

#include <string>

#include "system/run_time_error.h"

namespace qgate {

struct TextConsole;
struct ItemReader;

// Thrown where the run must take its normal end from inside a wait: the caller
// hung up, or a redirected standard input ran out while the door polled.
struct NormalEnd {};
// Thrown by the line editor once "*Break*" is written: the rest is the error end's.
struct BreakEnd {};

[[noreturn]] void endProgram(TextConsole& console, ItemReader& files);
[[noreturn]] void fatalError(TextConsole& console, ItemReader& files, const RunTimeError& error);
// The break end after "*Break*" has been written.
[[noreturn]] void breakEnd(TextConsole& console, ItemReader& files);

// The report line's place: four upper-case hex digits, a colon, four more.
std::string placeText(const StatementPlace& place);

}  // namespace qgate
