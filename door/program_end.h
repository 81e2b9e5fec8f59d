// The program's three ends: normal, after a run-time error, and the break end.
// Each closes every file and the console and gives the exit status, 0, for the
// entry point to end the process with.
#pragma once

#include <string>

#include "system/run_time_error.h"

namespace qgate {

struct TextConsole;
struct ItemReader;

int endProgram(TextConsole& console, ItemReader& files);
int fatalError(TextConsole& console, ItemReader& files, const RunTimeError& error);
// The break end after "*Break*" has been written.
int breakEnd(TextConsole& console, ItemReader& files);

// The report line's place: four upper-case hex digits, a colon, four more.
std::string placeText(const StatementPlace& place);

}  // namespace qgate
