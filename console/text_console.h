// The console service every screen uses: colours, cursor placement, clearing,
// printing, the hand-over around a command, the keyboard and line input. Each
// part of the state is written by its own file only (see the README's code map):
// the model by screen_model and line_editor, the mirror and the frame queue by
// terminal_output, the profile by console_start (what is learnt of the terminal
// while the door runs, profile.learnt, by the writers its header names), the
// keyboard by console_input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console_end.h"
#include "console/input/keyboard_input.h"
#include "console/output/printer.h"
#include "console/output/screen_model.h"
#include "console/output/stream_writer.h"
#include "console/output/terminal_mirror.h"
#include "console/terminal/terminal_port.h"
#include "console/terminal/terminal_profile.h"
#include "console/terminal/terminal_requests.h"
#include "console/terminal_output.h"
#include "system/run_end.h"
#include "system/run_time_error.h"

namespace qgate {

// What the terminal has answered and the console has not yet taken.
struct TerminalAnswers {
    std::vector<std::pair<int, int>> cursorReports;  // in the order they came, until taken
    std::optional<std::string> deviceAttributes;
    bool kittyFlags = false;
    int statusReports = 0;
};

struct TextConsole {
    TerminalPort* port = nullptr;
    bool screenOutput = false;  // standard output is the terminal: else the stream
    bool consoleInput = false;  // standard input is the terminal: else bytes as keys
    ScreenModel screen;
    StreamState stream;
    TerminalProfile profile;
    TerminalMirror mirror;
    FrameQueue frames;
    TerminalRequests requests;
    TerminalAnswers answers;
    KeyboardInput input;
    Printer printer;
    Clock::time_point tickOrigin{};
    // pollKey's loops: the last call found no key, and the model's changes up to then.
    bool lastPollEmpty = false;
    std::uint64_t changesAtLastPoll = 0;
    std::uint64_t streamBytesAtLastPoll = 0;
    bool ending = false;  // an end is running: waits stop early instead of ending the program
};

enum class QuestionMark { No, Yes };
enum class LineEndAfterReply { No, Yes };

void openConsole(TextConsole& console, TerminalPort& port);
void setColor(TextConsole& console, int foreground, std::optional<int> background = std::nullopt,
              const CallSite& site = CallSite::current());
void locate(TextConsole& console, int row, int column, const CallSite& site = CallSite::current());
void clearScreen(TextConsole& console, const CallSite& site = CallSite::current());
void printText(TextConsole& console, std::string_view text, PrintEnd end, const CallSite& site = CallSite::current());
void suspendConsole(TextConsole& console);
void resumeConsole(TextConsole& console);
void closeConsole(TextConsole& console);

std::string pollKey(TextConsole& console);
void sleepOrKey(TextConsole& console, std::int32_t seconds);
std::string inputLine(TextConsole& console, std::string_view prompt, QuestionMark questionMark,
                      LineEndAfterReply endLine, const CallSite& site = CallSite::current());

}  // namespace qgate
