#include "door/door_main.h"

#include "console/posix_terminal.h"
#include "console/text_console.h"
#include "door/attention_prompt.h"
#include "door/caller_screen.h"
#include "door/clock_screen.h"
#include "door/config/door_files.h"
#include "door/door_state.h"
#include "door/protocol_menu.h"
#include "door/welcome_screen.h"
#include "system/item_reader.h"
#include "system/program_end.h"

namespace qgate {

void doorMain() {
    PosixTerminal terminal;
    TextConsole console;
    ItemReader files;
    DoorState state;
    // The one handler: no stage catches, every end of the run comes through here.
    try {
        openConsole(console, terminal);
        setColor(console, 9);
        loadDoorFiles(files, state.config, state.dropFile);
        showWelcomeScreen(console);
        runAttentionPrompt(console, afterWelcomePrompt, state.colorCycle);
        showClockScreen(console);
        runAttentionPrompt(console, afterClockPrompt, state.colorCycle);
        showCallerScreen(console, state.config, state.dropFile);
        runProtocolMenu(console, state.config, state.dropFile, state.menuReply);
    } catch (const RunTimeError& error) {
        fatalError(console, files, error);
    } catch (const BreakEnd&) {
        breakEnd(console, files);
    } catch (const NormalEnd&) {
        endProgram(console, files);
    }
    endProgram(console, files);
}

}  // namespace qgate
