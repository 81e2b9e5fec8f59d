// The reply's echo when standard input is the terminal and standard output is
// not: for one reply, the frames of the line editor's cells, its cursor and the
// line end after the reply go to the terminal the keys come from, while the
// stream gets what it always gets. Elsewhere an echo does nothing: the screen's
// own frames show the reply. The writing is terminal_output's.
#pragma once

namespace qgate {

struct TextConsole;

// Lives for one reply. Its start asks that terminal where its cursor is, and the
// reply is drawn from there; its end hands the terminal back as it found it
// (colours, cursor shape, autowrap), on every way out: Enter, the break, a hang-up.
struct ReplyEcho {
    explicit ReplyEcho(TextConsole& console);
    ~ReplyEcho();
    ReplyEcho(const ReplyEcho&) = delete;
    ReplyEcho& operator=(const ReplyEcho&) = delete;

    TextConsole& console;
};

}  // namespace qgate
