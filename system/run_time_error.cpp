/*
 * Hashes a call site to 32 bits, split into a segment and an offset, and throws that place with
 * the error number.
 */
#include "system/run_time_error.h"

#include <string_view>

namespace qgate {

StatementPlace placeOf(const CallSite& site) {
    // FNV-1a over the file name, then line and column mixed in.
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    for (char c : std::string_view(site.file_name())) mix(static_cast<std::uint8_t>(c));
    // Each value goes in as four bytes, the lowest first.
    for (std::uint32_t value : {site.line(), site.column()})
        for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(value >> shift));
    // A hash of 0x12AB34CD gives segment 12AB and offset 34CD.
    return {static_cast<std::uint16_t>(hash >> 16), static_cast<std::uint16_t>(hash & 0xFFFF)};
}

void raise(ErrorNumber number, const CallSite& site) {
    throw RunTimeError{static_cast<std::uint8_t>(number), placeOf(site)};
}

}  // namespace qgate
