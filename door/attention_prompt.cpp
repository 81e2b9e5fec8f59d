#include "door/attention_prompt.h"

namespace qgate {

namespace {

// The animation's only pacing besides the frames: 700 empty passes, really counted.
// The counter stays in a register that the compiler must take as used on every pass,
// so that no pass is optimised away and each costs no more than its count and branch.
void busyDelay() {
    int passesLeft = 700;
    do {
        asm volatile("" : "+r"(passesLeft));
    } while (--passesLeft != 0);
}

}  // namespace

void runAttentionPrompt(TextConsole& console, const AttentionPrompt& prompt, int& colorCycle) {
    for (;;) {
        if (!pollKey(console).empty()) return;
        colorCycle = colorCycle + 1 > 15 ? 1 : colorCycle + 1;
        setColor(console, colorCycle, 0);
        busyDelay();
        locate(console, prompt.row, prompt.column);
        printText(console, prompt.promptText, prompt.textEnd);
        printText(console, "", PrintEnd::NewLine);
    }
}

}  // namespace qgate
