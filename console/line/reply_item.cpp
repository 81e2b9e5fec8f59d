/*
 * Takes a finished reply as one item, bare or quoted; inputLine asks again when the answer is
 * nullopt.
 */
#include "console/line/reply_item.h"

namespace qgate {

namespace {

constexpr char quote = '"';
constexpr char comma = ',';
constexpr char space = ' ';

std::size_t skipSpaces(std::string_view text, std::size_t position) {
    while (position < text.size() && text[position] == space) ++position;
    return position;
}

}  // namespace

std::optional<std::string> replyItem(std::string_view reply) {
    std::size_t start = skipSpaces(reply, 0);
    if (start < reply.size() && reply[start] == quote) {
        // An unclosed quote runs to the end of the reply, trailing spaces and all.
        std::size_t close = reply.find(quote, start + 1);
        if (close == std::string_view::npos) return std::string(reply.substr(start + 1));
        // Only spaces may follow the closing quote: "a,b" gives a,b, but "a",b is refused.
        if (skipSpaces(reply, close + 1) != reply.size()) return std::nullopt;
        return std::string(reply.substr(start + 1, close - start - 1));
    }
    std::string_view item = reply.substr(start);
    // A quote after the first character is ordinary text and shields no comma, so x"a,b" is
    // refused.
    if (item.find(comma) != std::string_view::npos) return std::nullopt;
    std::size_t last = item.find_last_not_of(space);
    // An empty or all-space reply is a valid empty item, not nullopt.
    if (last == std::string_view::npos) return std::string();
    return std::string(item.substr(0, last + 1));
}

}  // namespace qgate
