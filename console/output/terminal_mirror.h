// The output side of the console's state: what the caller's terminal shows as far
// as the door knows, how to draw on it, and when the next frame may go.
#pragma once

#include <string>

#include "console/output/frame_pacer.h"
#include "console/output/renderer.h"

namespace qgate {

struct TerminalMirror {
    TerminalView view;
    RenderOptions options{Charset::Utf8, BrightColors::AixtermSgr};
    FramePacer pacer;
    bool pacing = true;
    // The ends wrote past the model: the terminal's cursor is where that text left it.
    bool cursorFollowsText = false;
    // What is known of the terminal changed (a late answer): the view was started
    // anew, and the next frame draws the whole model again.
    bool repaint = false;
    // The frame being sent: its room is kept from frame to frame.
    std::string frame;
};

}  // namespace qgate
