// A set of the screen's cells by index, a bit each, in 64-bit words: the model's
// records of what changed. A run of cells on a row is marked a word at a time.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace qgate {

template <std::size_t Count>
struct CellSet {
    static constexpr std::size_t wordBits = 64;
    static constexpr std::size_t wordCount = (Count + wordBits - 1) / wordBits;
    // The bits past Count in the last word are always 0.
    std::array<std::uint64_t, wordCount> words{};

    static constexpr std::uint64_t bitOf(std::size_t cell) { return std::uint64_t{1} << (cell % wordBits); }

    bool test(std::size_t cell) const { return (words[cell / wordBits] & bitOf(cell)) != 0; }
    void set(std::size_t cell) { words[cell / wordBits] |= bitOf(cell); }
    void reset(std::size_t cell) { words[cell / wordBits] &= ~bitOf(cell); }
    void assign(std::size_t cell, bool value) {
        if (value)
            set(cell);
        else
            reset(cell);
    }
    bool any() const {
        for (std::uint64_t word : words)
            if (word != 0) return true;
        return false;
    }
    void reset() { words.fill(0); }

    // The cells from `first` on, `count` of them.
    static CellSet range(std::size_t first, std::size_t count) {
        CellSet cells;
        for (std::size_t cell = first; cell < first + count && cell < Count; ++cell) cells.set(cell);
        return cells;
    }
    // Each cell moved `places` down the indices: cell i of the result is cell i + places.
    CellSet shiftedDown(std::size_t places) const {
        CellSet moved;
        const std::size_t wordShift = places / wordBits;
        const std::size_t bitShift = places % wordBits;
        for (std::size_t i = 0; i + wordShift < wordCount; ++i) {
            std::uint64_t word = words[i + wordShift] >> bitShift;
            if (bitShift != 0 && i + wordShift + 1 < wordCount)
                word |= words[i + wordShift + 1] << (wordBits - bitShift);
            moved.words[i] = word;
        }
        return moved;
    }

    friend CellSet operator&(CellSet a, const CellSet& b) {
        for (std::size_t i = 0; i < wordCount; ++i) a.words[i] &= b.words[i];
        return a;
    }
    friend CellSet operator|(CellSet a, const CellSet& b) {
        for (std::size_t i = 0; i < wordCount; ++i) a.words[i] |= b.words[i];
        return a;
    }
};

}  // namespace qgate
