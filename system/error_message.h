#pragma once

#include <cstdint>
#include <string>

namespace qgate {

// The report's text for an error number; "Unprintable error" for one without a row.
std::string errorMessage(std::uint8_t number);

}  // namespace qgate
