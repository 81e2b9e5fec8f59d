#pragma once

namespace qgate {

// The banner of the clock and caller screens: the name and three block characters.
inline constexpr const char* doorBanner = "       Quillgate! \xDE\xDF\xDC";

}  // namespace qgate
