#include "door/shell_word.h"

#include <algorithm>

namespace qgate {

namespace {

// Bytes that no POSIX shell treats specially inside a word that is not the first.
bool isSafeByte(char byte) {
    constexpr std::string_view safePunctuation = "@%+=:,./_-";
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           safePunctuation.find(byte) != std::string_view::npos;
}

}  // namespace

std::string shellWord(std::string_view value) {
    if (std::all_of(value.begin(), value.end(), isSafeByte)) return std::string(value);
    std::string word = "'";
    for (char byte : value) {
        if (byte == '\'')
            word += "'\\''";
        else
            word += byte;
    }
    word += '\'';
    return word;
}

}  // namespace qgate
