// Printing when standard output is not a terminal: the same fit and zone
// choices as on the screen, counted on a stream column, written as plain bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/output/screen_model.h"

namespace qgate {

struct StreamState {
    int column = 1;
    std::uint64_t bytes = 0;  // written so far: a loop that polls tells its passes by it
};

// The bytes that printText writes to the stream.
std::string streamPrint(StreamState& stream, std::string_view text, PrintEnd end);
// Bytes written as they are, with no fit check (a prompt, a reply).
std::string streamBytes(StreamState& stream, std::string_view bytes);
// One line end (CR LF) on the stream.
std::string streamLineEnd(StreamState& stream);

}  // namespace qgate
