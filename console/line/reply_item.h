// The one item that a finished reply line holds: quoted or up to a comma.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qgate {

// The item of the reply, or nullopt when the reply is not exactly one item
// (a comma outside quotes, or text after a closing quote).
std::optional<std::string> replyItem(std::string_view reply);

}  // namespace qgate
