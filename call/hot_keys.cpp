#include "call/hot_keys.h"

#include <charconv>
#include <optional>

namespace qgate::call {

namespace {

constexpr std::size_t longestSequence = 64;
constexpr int kittyCtrl = 4;
constexpr int kittyShift = 1;
constexpr int kittyLockBits = 64 | 128;  // Caps Lock, Num Lock
constexpr int kittyRelease = 3;
constexpr int firstModifierKey = 57441;  // kitty's codes for Shift, Ctrl, Alt, ... alone
constexpr int lastModifierKey = 57452;

// A kitty keyboard event, CSI code[:alternates] ; modifiers[:event] ; text u.
struct KittyKey {
    int code = 0;
    int modifiers = 0;  // the bits, without kitty's offset of 1 and the locks
    int event = 1;      // 1 press, 2 repeat, 3 release
    int text = 0;       // the first code point of the associated text, 0 for none
};

int leadingNumber(std::string_view field) {
    int value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
}

std::optional<KittyKey> parseKittyKey(std::string_view sequence) {
    if (sequence.size() < 4 || !sequence.starts_with("\x1B[") || sequence.back() != 'u') return std::nullopt;
    const std::string_view body = sequence.substr(2, sequence.size() - 3);
    if (body.empty() || body.find_first_not_of("0123456789;:") != std::string_view::npos) return std::nullopt;
    std::string_view fields[3];
    std::size_t start = 0;
    for (int index = 0; index < 3 && start <= body.size(); ++index) {
        const std::size_t end = body.find(';', start);
        fields[index] = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    KittyKey key;
    key.code = leadingNumber(fields[0]);
    if (!fields[1].empty()) {
        key.modifiers = (leadingNumber(fields[1]) - 1) & ~kittyLockBits;
        if (const std::size_t colon = fields[1].find(':'); colon != std::string_view::npos) {
            key.event = leadingNumber(fields[1].substr(colon + 1));
        }
    }
    key.text = leadingNumber(fields[2]);
    return key;
}

std::optional<HotKey> commandFor(int character) {
    switch (character) {
        case 'z':
        case 'Z': return HotKey::ZmodemReceive;
        case 'y':
        case 'Y': return HotKey::YmodemReceive;
        case 'c':
        case 'C': return HotKey::CancelTransfer;
        case 'h':
        case 'H': return HotKey::HangUp;
        case 'q':
        case 'Q': return HotKey::Quit;
        case '?': return HotKey::Help;
        default: return std::nullopt;
    }
}

bool isFinalByte(char byte) { return byte >= 0x40 && byte <= 0x7E; }

// The command key that ends a Ctrl+]: a hot key, or a Ctrl+] for the door.
void takeCommand(HotKeyScanner& scanner, KeyScan& scan, int character, std::string_view asTyped) {
    scanner.prefixed = false;
    if (character == hotKeyPrefix) {
        scan.toDoor += asTyped;
        return;
    }
    scan.keys.push_back(commandFor(character).value_or(HotKey::Unknown));
}

void completeSequence(HotKeyScanner& scanner, KeyScan& scan) {
    const std::string sequence = std::move(scanner.held);
    scanner.held.clear();
    const std::optional<KittyKey> key = parseKittyKey(sequence);
    const bool press = key && key->event != kittyRelease;
    const bool modifierAlone = key && key->code >= firstModifierKey && key->code <= lastModifierKey;
    if (!scanner.prefixed) {
        if (press && key->code == ']' && key->modifiers == kittyCtrl) {
            scanner.prefixed = true;
        } else {
            scan.toDoor += sequence;
        }
        return;
    }
    // The terminal's answers to the door's queries (CPR, DSR, DA, kitty's flags),
    // other keys' sequences, releases and modifier keys between Ctrl+] and its
    // command belong to the door.
    if (!key || !press || modifierAlone) {
        scan.toDoor += sequence;
        return;
    }
    if (key->code == ']' && key->modifiers == kittyCtrl) {
        takeCommand(scanner, scan, hotKeyPrefix, sequence);
    } else if (key->text != 0) {
        takeCommand(scanner, scan, key->text, sequence);
    } else if ((key->modifiers & ~kittyShift) == 0) {
        takeCommand(scanner, scan, key->code, sequence);
    } else {
        takeCommand(scanner, scan, 0, sequence);
    }
}

}  // namespace

KeyScan scanKeys(HotKeyScanner& scanner, std::string_view input) {
    KeyScan scan;
    for (const char byte : input) {
        if (scanner.held == "\x1B" && byte != '[') {
            // A lone Esc (or Alt with a key): for the door, or the end of a Ctrl+].
            KeyScan released = releaseHeldKeys(scanner);
            scan.toDoor += released.toDoor;
        }
        if (!scanner.held.empty()) {
            scanner.held += byte;
            if (scanner.held.size() > 2 && isFinalByte(byte)) {
                completeSequence(scanner, scan);
            } else if (scanner.held.size() >= longestSequence) {
                scan.toDoor += scanner.held;
                scanner.held.clear();
            }
        } else if (byte == '\x1B') {
            scanner.held = byte;
        } else if (scanner.prefixed) {
            takeCommand(scanner, scan, static_cast<unsigned char>(byte), std::string_view(&byte, 1));
        } else if (byte == hotKeyPrefix) {
            scanner.prefixed = true;
        } else {
            scan.toDoor += byte;
        }
    }
    return scan;
}

KeyScan releaseHeldKeys(HotKeyScanner& scanner) {
    KeyScan scan;
    if (scanner.held.empty()) return scan;
    if (scanner.prefixed) {
        scanner.prefixed = false;
    } else {
        scan.toDoor = scanner.held;
    }
    scanner.held.clear();
    return scan;
}

std::string hotKeyHelp() { return "Ctrl+] then: z Zmodem  y Ymodem  c cancel  h hang up  q quit  Ctrl+] itself"; }

std::string hotKeyHint() { return "Ctrl+] ? lists the hot keys."; }

}  // namespace qgate::call
