#include "door/door_main.h"

#include <memory>
#include <new>

#include "console/terminal/posix_terminal.h"
#include "console/text_console.h"
#include "door/attention_prompt.h"
#include "door/caller_screen.h"
#include "door/clock_screen.h"
#include "door/config/door_files.h"
#include "door/door_state.h"
#include "door/program_end.h"
#include "door/protocol_menu.h"
#include "door/welcome_screen.h"
#include "system/item_reader.h"

namespace qgate {

namespace {

// Memory held back from the start and given up when memory runs out, so that
// the report and the end can still be had.
constexpr std::size_t memoryReserveSize = 64 * 1024;

// Marks the step that starts here: memory that runs out inside it is reported
// at this place.
void enter(CallSite& runningStep, const CallSite& site = CallSite::current()) { runningStep = site; }

}  // namespace

int doorMain() {
    PosixTerminal terminal;
    TextConsole console;
    ItemReader files;
    DoorState state;
    CallSite runningStep = CallSite::current();
    std::unique_ptr<char[]> memoryReserve(new char[memoryReserveSize]);
    // The one handler: no stage catches, every end of the run comes through here.
    try {
        enter(runningStep);
        openConsole(console, terminal);
        enter(runningStep);
        setColor(console, 9);
        enter(runningStep);
        loadDoorFiles(files, state.config, state.dropFile);
        enter(runningStep);
        showWelcomeScreen(console);
        enter(runningStep);
        runAttentionPrompt(console, afterWelcomePrompt, state.colorCycle);
        enter(runningStep);
        showClockScreen(console);
        enter(runningStep);
        runAttentionPrompt(console, afterClockPrompt, state.colorCycle);
        enter(runningStep);
        showCallerScreen(console, state.config, state.dropFile);
        enter(runningStep);
        runProtocolMenu(console, state.config, state.dropFile, state.menuReply);
    } catch (const RunTimeError& error) {
        return fatalError(console, files, error);
    } catch (const BreakEnd&) {
        return breakEnd(console, files);
    } catch (const NormalEnd&) {
        return endProgram(console, files);
    } catch (const std::bad_alloc&) {
        memoryReserve.reset();
        const RunTimeError outOfMemory{static_cast<std::uint8_t>(ErrorNumber::OutOfStringSpace), placeOf(runningStep)};
        return fatalError(console, files, outOfMemory);
    }
    return endProgram(console, files);
}

}  // namespace qgate
