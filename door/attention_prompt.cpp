#include "door/attention_prompt.h"

namespace qgate {

namespace {

// The animation's only pacing besides the frames: 700 empty passes, really counted.
// On x86 each pass is one LOOP instruction, which counts down RCX and branches while
// it is not zero; elsewhere the counter stays in a register that the compiler must
// take as used on every pass, so that no pass is optimised away.
void busyDelay() {
    unsigned long passesLeft = 700;
#if defined(__x86_64__)
    asm volatile("1: loop 1b" : "+c"(passesLeft));
#else
    do {
        asm volatile("" : "+r"(passesLeft));
    } while (--passesLeft != 0);
#endif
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
