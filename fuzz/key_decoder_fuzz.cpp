// Arbitrary terminal input under arbitrary modes. The decoder must always make
// progress, never claim more bytes than it was given, never stay partial once
// the time-out has passed, and give the same events however the bytes are cut
// into reads. Input: one byte of modes, one byte of read size, then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/input/key_decoder.h"

namespace {

using qgate::DecodeOutcome;
using qgate::DecodeResult;
using qgate::DecoderModes;
using qgate::InputEvent;

struct Decoded {
    DecodeOutcome outcome;
    std::size_t consumed;
    InputEvent event;
    bool operator==(const Decoded&) const = default;
};

void require(bool condition) {
    if (!condition) std::abort();
}

void checkResult(const DecodeResult& result, std::size_t size) {
    if (result.outcome == DecodeOutcome::Partial) {
        require(result.consumed == 0);
        return;
    }
    require(result.consumed > 0 && result.consumed <= size);
    const bool characterKey = result.outcome == DecodeOutcome::Complete &&
                              result.event.kind == qgate::InputEventKind::Key &&
                              result.event.key.kind == qgate::KeyKind::Character;
    if (characterKey) require(result.event.key.code != 0);
}

// Decodes as the console does: what has arrived so far, one read of at most
// `readSize` bytes at a time, with the time-out after the last read.
std::vector<Decoded> decodeInReads(std::string_view input, const DecoderModes& modes, std::size_t readSize) {
    std::vector<Decoded> decoded;
    std::string pending;
    std::size_t offset = 0;
    for (;;) {
        DecodeResult result = decodeInput(pending, modes, false);
        checkResult(result, pending.size());
        if (result.outcome == DecodeOutcome::Partial) {
            if (offset < input.size()) {
                const std::size_t length = std::min(readSize, input.size() - offset);
                pending.append(input.substr(offset, length));
                offset += length;
                continue;
            }
            if (pending.empty()) break;
            result = decodeInput(pending, modes, true);
            checkResult(result, pending.size());
            // Only an answer on its way may still wait after the time-out.
            if (result.outcome == DecodeOutcome::Partial) {
                require(modes.expected.answer && qgate::mayBecomeAnswer(pending));
                break;
            }
        }
        decoded.push_back({result.outcome, result.consumed, result.event});
        pending.erase(0, result.consumed);
    }
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t modeBits = data[0];
    const DecoderModes modes{
        .dialect = {.charset = (modeBits & 1) ? qgate::InputCharset::Cp437 : qgate::InputCharset::Utf8,
                    .kittyKeys = (modeBits & 2) != 0,
                    .doorWay = (modeBits & 4) != 0,
                    .ansiBbs = (modeBits & 16) != 0},
        .expected = {.cursorReport = (modeBits & 8) != 0,
                     .answer = (modeBits & 32) != 0,
                     .deviceAttributes = (modeBits & 64) != 0},
    };
    const std::size_t readSize = 1 + data[1] % 16;
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

    const std::vector<Decoded> atOnce = decodeInReads(input, modes, input.size() + 1);
    const std::vector<Decoded> inReads = decodeInReads(input, modes, readSize);
    require(atOnce == inReads);
    return 0;
}
