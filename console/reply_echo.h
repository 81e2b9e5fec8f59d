// The reply's echo when standard input is the terminal and standard output is
// not: the line editor's cells, its cursor and the line end after the reply are
// shown on the terminal the keys come from, while the stream gets what it always
// gets. Elsewhere an echo does nothing: the screen's own frames show the reply.
#pragma once

#include "console/renderer.h"
#include "console/screen_model.h"

namespace qgate {

struct TextConsole;

// Lives for one reply. Its end hands the terminal back as it found it (colours,
// cursor shape, autowrap), on every way out: Enter, the break, a hang-up.
struct ReplyEcho {
    explicit ReplyEcho(TextConsole& console);
    ~ReplyEcho();
    ReplyEcho(const ReplyEcho&) = delete;
    ReplyEcho& operator=(const ReplyEcho&) = delete;

    TextConsole* console = nullptr;  // null: standard output is the terminal, or input is not
    TerminalView view;
    RenderOptions options;
};

// Brings the input terminal in line with what the reply changed: cells, scrolls,
// bells and the cursor.
void showReplyEcho(ReplyEcho& echo);

}  // namespace qgate
