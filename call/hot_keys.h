// The caller's hot keys: Ctrl+] and a command key, taken out of the keys
// typed for the door. Keys come as plain bytes or, once the door has switched
// the kitty keyboard protocol on, as CSI ... u events; both forms are read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qgate::call {

// Ctrl+] (GS), as telnet's escape character.
inline constexpr char hotKeyPrefix = '\x1D';

enum class HotKey { ZmodemReceive, YmodemReceive, CancelTransfer, HangUp, Quit, Help, Unknown };

struct HotKeyScanner {
    bool prefixed = false;  // Ctrl+] came, the command key has not
    std::string held;       // an escape sequence not yet complete
};

struct KeyScan {
    std::string toDoor;        // every other byte, unchanged
    std::vector<HotKey> keys;  // in the order typed
};

// Ctrl+] twice sends one Ctrl+] to the door; Esc after Ctrl+] cancels it.
KeyScan scanKeys(HotKeyScanner& scanner, std::string_view input);

// An escape sequence still held when no more input has come: a lone Esc, for
// the door (or cancelling a Ctrl+]).
KeyScan releaseHeldKeys(HotKeyScanner& scanner);

// One line naming the command keys.
std::string hotKeyHelp();

// "Ctrl+] ? lists the hot keys."
std::string hotKeyHint();

}  // namespace qgate::call
