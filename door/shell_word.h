// Keeps a value read from the door's files one word of a /bin/sh command line.
#pragma once

#include <string>
#include <string_view>

namespace qgate {

// A value of letters, digits and @%+=:,./_- only comes back unchanged, as does
// the empty value; any other is single-quoted, with ' written as '\''.
std::string shellWord(std::string_view value);

}  // namespace qgate
