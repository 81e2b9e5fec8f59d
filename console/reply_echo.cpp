#include "console/reply_echo.h"

#include "console/text_console.h"

namespace qgate {

ReplyEcho::ReplyEcho(TextConsole& shown) {
    if (shown.screenOutput || !shown.consoleInput) return;
    console = &shown;
    ScreenModel& screen = shown.screen;
    // The stream took the door's output: the terminal shows none of the model's cells.
    for (Cell& cell : screen.cells) cell.known = false;
    screenEvents = screen.events;
    screen.events = this;
    shown.port->writeInputTerminal(startSequence(view));
}

ReplyEcho::~ReplyEcho() {
    if (!console) return;
    showReplyEcho(*this);
    console->screen.events = screenEvents;
    console->port->writeInputTerminal(endSequence(view, console->screen));
}

void showReplyEcho(ReplyEcho& echo) {
    if (!echo.console) return;
    TextConsole& console = *echo.console;
    std::string out = renderFrame(echo.view, console.screen, echo.scrolls, console.renderOptions);
    out.append(static_cast<std::size_t>(echo.bells), '\a');
    echo.scrolls = 0;
    echo.bells = 0;
    if (!out.empty()) console.port->writeInputTerminal(out);
}

}  // namespace qgate
