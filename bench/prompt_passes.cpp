#include "bench/prompt_passes.h"

#include <string>

namespace qgate::bench {

namespace {

// The terminal's palette index as the PC's colour number: red and blue change places.
int pcColour(int ansi) { return (ansi & 8) | ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2); }

constexpr int cycleLength = 15;  // the prompt's colours 1 to 15

}  // namespace

void notePass(PromptPasses& passes, const TerminalScreen& screen) {
    if (screen.rowText(passes.row).find(passes.text) == std::string::npos) return;
    int colour = -1;
    for (int column = 1; column <= terminalColumns; ++column) {
        ScreenCell cell = screen.cell(passes.row, column);
        if (cell.character == U' ') continue;
        if (colour >= 0 && cell.foreground != colour) return;  // a pass still on its way
        colour = cell.foreground;
    }
    if (colour < 0) return;
    int pc = pcColour(colour);
    if (pc == passes.lastColour) return;
    if (passes.lastColour >= 0) passes.dropped += (pc - passes.lastColour + cycleLength) % cycleLength - 1;
    passes.lastColour = pc;
    ++passes.passes;
}

}  // namespace qgate::bench
