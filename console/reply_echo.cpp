/*
 * Pairs startEcho with endEcho by scope; the console must outlive the object.
 */
#include "console/reply_echo.h"

#include "console/terminal_output.h"

namespace qgate {

ReplyEcho::ReplyEcho(TextConsole& shown) : console(shown) { startEcho(console); }

ReplyEcho::~ReplyEcho() { endEcho(console); }

}  // namespace qgate
