#include "console/reply_echo.h"

#include "console/text_console.h"

namespace qgate {

ReplyEcho::ReplyEcho(TextConsole& shown) {
    if (shown.screenOutput || !shown.consoleInput) return;
    console = &shown;
    ScreenModel& screen = shown.screen;
    // The stream took the door's output: the terminal shows none of the model's cells.
    for (Cell& cell : screen.cells) cell.known = false;
    damageShown(screen.damage);
    // The door asks nothing of the terminal its keys come from: the echo draws as on a
    // VT-class terminal, the one a SysOp tries the door from.
    options.charset = shown.mirror.options.charset;
    options.bright = options.charset == Charset::Utf8 ? BrightColors::AixtermSgr : BrightColors::BoldSgr;
    shown.port->writeInputTerminal(startSequence(view, options));
}

ReplyEcho::~ReplyEcho() {
    if (!console) return;
    showReplyEcho(*this);
    const ScreenModel& screen = console->screen;
    console->port->writeInputTerminal(endSequence(view, screen, options));
}

void showReplyEcho(ReplyEcho& echo) {
    if (!echo.console) return;
    TextConsole& console = *echo.console;
    ScreenDamage& damage = console.screen.damage;
    std::string out = renderFrame(echo.view, console.screen, damage.scrolls, echo.options);
    if (damage.bells != 0) out += '\a';  // one a frame, however many rang
    damageShown(damage);
    if (!out.empty()) console.port->writeInputTerminal(out);
}

}  // namespace qgate
