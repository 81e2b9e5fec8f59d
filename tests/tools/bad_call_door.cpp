// Runs like the door up to one console call with an argument out of range,
// chosen by argv[1] ("color", "locate" or "background"), and hands the error
// to the door's one handler, so a test sees the report of a failing call site.
#include <string_view>

#include "console/terminal/posix_terminal.h"
#include "console/text_console.h"
#include "door/program_end.h"
#include "system/item_reader.h"

namespace {

// Each failing call is a statement of its own, so each has its own place.
void makeBadCall(qgate::TextConsole& console, std::string_view which) {
    if (which == "color") setColor(console, 32);
    if (which == "locate") locate(console, 26, 1);
    if (which == "background") setColor(console, 7, 16);
}

}  // namespace

int main(int argc, char** argv) {
    qgate::PosixTerminal terminal;
    qgate::TextConsole console;
    qgate::ItemReader files;
    try {
        openConsole(console, terminal);
        setColor(console, 9);
        clearScreen(console);
        printText(console, "Drawn before the failing call", qgate::PrintEnd::NewLine);
        makeBadCall(console, argc > 1 ? argv[1] : "");
    } catch (const qgate::RunTimeError& error) {
        return fatalError(console, files, error);
    }
    return endProgram(console, files);
}
