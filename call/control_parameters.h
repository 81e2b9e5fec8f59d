// The numbers in a control sequence's parameter string ("1049;1000", "5;10"),
// as the door's output carries them: each capped, so that no run of digits a
// door sends can overflow the arithmetic done with it.
#pragma once

#include <cstddef>
#include <string_view>

namespace qgate::call {

// Larger than any row, column, count or mode number a terminal acts on.
constexpr int largestParameter = 100000;

// Calls `each` with every parameter in turn, -1 for an empty one. Bytes other
// than digits and ';' (a private marker, sub-parameters) are passed over.
template <typename Each>
void forEachParameter(std::string_view parameters, Each each) {
    int number = 0;
    bool any = false;
    for (const char c : parameters) {
        if (c >= '0' && c <= '9') {
            if (number < largestParameter) number = number * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            each(any ? number : -1);
            number = 0;
            any = false;
        }
    }
    each(any ? number : -1);
}

// The parameter at `index` (from 0) read from its leading digits, or
// `fallback` when it is absent, empty or 0.
inline int parameterAt(std::string_view parameters, std::size_t index, int fallback) {
    std::size_t start = 0;
    for (std::size_t skipped = 0; skipped < index; ++skipped) {
        start = parameters.find(';', start);
        if (start == std::string_view::npos) return fallback;
        ++start;
    }
    int value = 0;
    for (std::size_t at = start; at < parameters.size() && parameters[at] >= '0' && parameters[at] <= '9'; ++at)
        if (value < largestParameter) value = value * 10 + (parameters[at] - '0');
    return value > 0 ? value : fallback;
}

}  // namespace qgate::call
