/*
 * Walks one run of the door through the welcome, clock and caller screens with two keys, keeping
 * the emulated terminal's image of each. Masks mark the cells that may differ between runs, so
 * looksLike can hold a live screen against an image taken earlier. Each wait for text starts at
 * the offset the previous one returned, so the steps must keep their order.
 */
#include "bench/reference_screens.h"

#include "bench/door_steps.h"
#include "bench/door_texts.h"

namespace qgate::bench {

namespace {

constexpr int promptRow = 18;
constexpr int dateRow = 10;
constexpr int timeRow = 11;
constexpr auto settle = std::chrono::milliseconds(300);

// Rows and columns count from 1, both ends included; the mask counts from 0, so columns 24 to 33
// set indexes 23 to 32.
void anyGlyphs(ScreenMask& mask, int row, int firstColumn, int lastColumn) {
    for (int column = firstColumn; column <= lastColumn; ++column) mask.anyGlyph[row - 1][column - 1] = true;
}

void freeColours(ScreenMask& mask, int row) { mask.colourFree[row - 1].fill(true); }

}  // namespace

ReferenceScreens takeReferenceScreens(const std::string& program, const std::string& directory,
                                      std::string_view deviceAttributes, WireCharset charset) {
    TerminalScreen screen(charset);
    PtyRun run = startOnPty(program, directory);
    EndsRun ends(run);
    run.screen = &screen;
    run.deviceAttributes = deviceAttributes;
    ReadPace pace = fastReader();
    ReferenceScreens references;

    std::size_t at = awaitWelcome(run);
    // Reads for a fixed time, as a prompt that keeps changing colour may never let the output go
    // quiet.
    readFor(run, pace, settle);
    references.welcome.image = screen.image();
    freeColours(references.welcome.mask, promptRow);  // the prompt cycles its colours

    sendInput(run, "x");
    at = awaitText(run, clockTimeLabel, at);
    readUntilQuiet(run, pace, settle, std::chrono::seconds(3));
    references.clock.image = screen.image();
    // Ten date cells and eight time cells are freed in glyph only; their colours stay unmasked.
    anyGlyphs(references.clock.mask, dateRow, 24, 33);
    anyGlyphs(references.clock.mask, timeRow, 27, 34);

    // A key in the clock's wait: the second prompt takes it at once, the caller screen follows.
    sendInput(run, "x");
    awaitText(run, menuQuestion, at);
    readUntilQuiet(run, pace, settle, std::chrono::seconds(3));
    references.caller.image = screen.image();
    return references;
}

bool looksLike(const TerminalScreen& screen, const ReferenceScreen& reference) {
    return looksAlike(screen.image(), reference.image, reference.mask);
}

}  // namespace qgate::bench
