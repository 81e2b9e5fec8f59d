#include "door/attention_prompt.h"

namespace qgate {

namespace {

// The animation's only pacing besides the frames: 700 empty passes, really counted.
void busyDelay() {
    volatile int pass = 1;
    while (pass <= 700) pass = pass + 1;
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
