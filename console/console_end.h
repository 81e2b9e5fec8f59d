// What the program's ends ask of the console: the console knows it is ending (its
// waits then stop early on a hang-up instead of ending the run again), the report
// written past the model, and the key wait after it. The ends touch nothing else
// of the console; closeConsole (text_console.h) comes last.
#pragma once

#include <string_view>

#include "console/terminal/terminal_port.h"

namespace qgate {

struct TextConsole;

// An end has begun: entered once, never left.
void beginEnd(TextConsole& console);
// Both standard input and standard output are the terminal: only then does an end
// wait for a key after its report.
bool endWaitsForKey(const TextConsole& console);
// Text written past the model, where the console's cursor is (or, before the door
// has drawn, where the terminal's is), on clean rows; the terminal moves as the text
// makes it.
void writeReport(TextConsole& console, std::string_view text);
// A pause of `span`, reading nothing.
void pauseEnd(TextConsole& console, Clock::duration span);
// Drops the keys typed so far, queued ones and those still on their way.
void discardTypeAhead(TextConsole& console);
// Drops the keys already in the keyboard queue, and nothing more.
void discardQueuedKeys(TextConsole& console);
// Waits for a key typed from now on, discarding those typed before.
void waitForFreshKey(TextConsole& console);

}  // namespace qgate
