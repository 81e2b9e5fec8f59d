// The door's three screens as a fast reader ends up seeing them, taken from a run of the
// same binary: a slower or stranger terminal has a screen complete once it looks alike.
#pragma once

#include <string>
#include <string_view>

#include "bench/terminal_driver.h"
#include "bench/terminal_screen.h"

namespace qgate::bench {

struct ReferenceScreen {
    ScreenImage image{};
    ScreenMask mask;
};

struct ReferenceScreens {
    ReferenceScreen welcome;  // with the first prompt's text, in any colour
    ReferenceScreen clock;    // the date and time may read otherwise
    ReferenceScreen caller;   // down to the menu's reply prompt
};

// Runs `program` once on a fast reader that answers every query, DA1 with `deviceAttributes`.
ReferenceScreens takeReferenceScreens(const std::string& program, const std::string& directory,
                                      std::string_view deviceAttributes, WireCharset charset);

bool looksLike(const TerminalScreen& screen, const ReferenceScreen& reference);

}  // namespace qgate::bench
