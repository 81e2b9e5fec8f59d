#include "console/terminal/terminal_profile.h"

#include <algorithm>
#include <cctype>

namespace qgate {

bool isSyncTermAttributes(std::string_view daText) {
    // "CTerm" as decimal character codes, then CTerm's version.
    constexpr std::string_view cterm = "67;84;101;114;109";
    if (!daText.empty() && (daText[0] == '=' || daText[0] == '?' || daText[0] == '>' || daText[0] == '<'))
        daText.remove_prefix(1);
    return daText.starts_with(cterm) && (daText.size() == cterm.size() || daText[cterm.size()] == ';');
}

TerminalClass classOf(const std::optional<std::string>& deviceAttributes) {
    if (!deviceAttributes) return TerminalClass::AnsiSys;
    if (isSyncTermAttributes(*deviceAttributes)) return TerminalClass::CTerm;
    std::string_view text = *deviceAttributes;
    // CSI ? Ps ; ... c: at least one number, nothing but numbers and separators.
    if (text.size() < 2 || text[0] != '?') return TerminalClass::AnsiSys;
    text.remove_prefix(1);
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) return TerminalClass::AnsiSys;
    bool wellFormed = std::all_of(text.begin(), text.end(),
                                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == ';'; });
    return wellFormed ? TerminalClass::Vt : TerminalClass::AnsiSys;
}

namespace {

// Some terminals answer every CPR alike (the screen's size, or 1;1): a corner short
// of the cursor, or smaller than any caller's window, is no size to draw by.
bool plausibleSize(std::pair<int, int> corner, const std::optional<std::pair<int, int>>& cursor) {
    constexpr int fewestRows = 8;
    constexpr int fewestColumns = 20;
    if (corner.first < fewestRows || corner.second < fewestColumns) return false;
    return !cursor || (corner.first >= cursor->first && corner.second >= cursor->second);
}

}  // namespace

TerminalProfile profileFrom(const StartAnswers& answers) {
    TerminalProfile profile;
    profile.terminalClass = classOf(answers.deviceAttributes);
    profile.identity = answers.deviceAttributes.value_or("");
    profile.answersCursorReport = answers.cursor.has_value() || answers.farCorner.has_value();
    profile.answersStatus = answers.status;
    if (answers.farCorner && plausibleSize(*answers.farCorner, answers.cursor)) {
        // A terminal smaller than the door's screen shows what fits; one larger shows
        // the screen in its top-left corner.
        profile.rows = answers.farCorner->first;
        profile.columns = answers.farCorner->second;
        profile.sizeKnown = true;
    }
    return profile;
}

bool charsetMeasurable(const TerminalProfile& profile) { return profile.answersCursorReport; }

void settleCharset(TerminalProfile& profile, std::optional<Charset> forced, std::optional<Charset> measured,
                   bool localeSaysUtf8) {
    if (forced) {
        profile.charset = *forced;
        profile.charsetSource = CharsetSource::Forced;
    } else if (profile.terminalClass == TerminalClass::CTerm) {
        profile.charset = Charset::Cp437;
        profile.charsetSource = CharsetSource::CTerm;
    } else if (measured) {
        profile.charset = *measured;
        profile.charsetSource = CharsetSource::Measured;
    } else {
        profile.charset = localeSaysUtf8 ? Charset::Utf8 : Charset::Cp437;
        profile.charsetSource = CharsetSource::Locale;
    }
}

std::pair<int, int> startCursor(const StartAnswers& answers) {
    if (!answers.cursor) return {1, 1};
    return *answers.cursor;
}

RenderOptions renderOptionsFor(const TerminalProfile& profile) {
    RenderOptions options;
    options.charset = profile.charset;
    bool cterm = profile.terminalClass == TerminalClass::CTerm;
    bool vt = profile.terminalClass == TerminalClass::Vt;
    // SGR 90-97 only where the terminal is known to be a modern one in UTF-8: ANSI-BBS
    // terminals and CP437 mode show bright as SGR 1.
    options.bright = vt && profile.charset == Charset::Utf8 ? BrightColors::AixtermSgr : BrightColors::BoldSgr;
    // With DoorWay on, CTerm draws the byte after a NUL as its glyph: the exact pictures of 1-31 and 127.
    options.controlGlyphs = cterm ? ControlGlyphs::NulPrefix : ControlGlyphs::Lookalike;
    TerminalFeatures& features = options.features;
    bool identified = vt || cterm;
    features.eraseCharacters = identified;
    features.eraseLineStart = identified;
    features.scrollRegion = identified;
    features.cursorShape = identified;
    features.privateModes = identified;
    features.colorsOffAlone = identified;
    // REP only where the terminal has shown that it draws it: CTerm, and a VT-class
    // terminal that moved on for it after the probe (xterm.js, tmux, kitty); not pyte,
    // libvterm or the ANSI.SYS class.
    features.repeat = cterm || (vt && profile.drawsRepeat);
    features.rows = profile.rows;
    features.columns = profile.columns;
    return options;
}

KeyboardDialect keyboardDialectFor(const TerminalProfile& profile) {
    KeyboardDialect dialect;
    dialect.charset = profile.charset == Charset::Utf8 ? InputCharset::Utf8 : InputCharset::Cp437;
    bool cterm = profile.terminalClass == TerminalClass::CTerm;
    dialect.doorWay = cterm;
    dialect.ansiBbs = cterm;
    dialect.kittyKeys = profile.learnt.kittyPushed;
    return dialect;
}

bool kittyQueryWanted(const TerminalProfile& profile) { return profile.terminalClass == TerminalClass::Vt; }

}  // namespace qgate
