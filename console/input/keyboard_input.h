// The keyboard side of the console's state: input bytes not yet decoded, the
// decoder's modes, the keyboard queue, and the pause and printer-echo requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "console/input/key_decoder.h"
#include "console/input/keyboard.h"
#include "console/terminal/terminal_port.h"

namespace qgate {

struct KeyboardInput {
    std::string pending;  // bytes read and not yet decoded; a few KB at most
    std::uint64_t bytesRead = 0;
    Clock::time_point pendingSince{};
    // While sleepOrKey waits: how many of the undecoded bytes came before it began.
    std::size_t bytesBeforeWait = 0;
    // The last byte read was a CR, at that time: a LF or NUL right behind it is its telnet newline.
    bool carriageReturnLast = false;
    Clock::time_point carriageReturnAt{};
    // Input went unwatched from this time until the next read (a wait slept): what that
    // read brings may have come as early as this.
    std::optional<Clock::time_point> unwatchedSince;
    // The last event decoded was a terminal's answer: a NUL right behind it is the terminal's too.
    bool answerLast = false;
    DecoderModes modes{};
    KeyboardQueue keys;
    // Alt held with digits typed on the keypad: the code they make so far.
    std::optional<std::uint8_t> altKeypadCode;
    bool keyWentDown = false;
    bool pauseRequest = false;
    bool paused = false;
    bool printerEchoRequest = false;
};

// The requests as the line editor acts on them: each taken once.
bool takePauseRequest(KeyboardInput& input);
bool takePrinterEchoRequest(KeyboardInput& input);
// Paused until a key other than the neutral ones goes down or up.
void startPause(KeyboardInput& input);
// The keyboard modes on the terminal: with the kitty protocol pushed, keys come in its form.
void keyboardModesSet(KeyboardInput& input, bool kittyPushed);

}  // namespace qgate
