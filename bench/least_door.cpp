// The least a paced prompt frame can cost: a program that makes only the door's calls
// a frame and nothing else. It sleeps to the next 1/70 s slot, takes what came (the
// status answer) with a zero-timeout poll and a read, and writes the prompt line in a
// new colour with its status request. It shows the texts the many-doors bench waits
// for at the prompt, so that the bench runs it as it runs the door there.
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

#include "bench/door_texts.h"
#include "bench/frame_slot.h"

namespace {

void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (count <= 0) _exit(0);
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

}  // namespace

int main() {
    using namespace qgate::bench;
    termios mode{};
    tcgetattr(STDIN_FILENO, &mode);
    cfmakeraw(&mode);
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    writeAll("\x1B[2J\x1B[15;6H" + std::string(welcomeLastRow) + "\x1B[18;18H" + std::string(firstPrompt) + "\x1B[5n");
    // The prompt line in each of seven colours, made once: a frame only writes one.
    std::array<std::string, 7> frames;
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = "\x1B[45D\x1B[3" + std::to_string(i + 1) + "m" + std::string(firstPrompt) + "\x1B[5n";
    timespec slot{};
    clock_gettime(CLOCK_MONOTONIC, &slot);
    for (std::size_t frame = 0;; frame = (frame + 1) % frames.size()) {
        sleepToNextFrame(slot);
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 0) > 0) {
            char bytes[4096];
            if (read(STDIN_FILENO, bytes, sizeof bytes) <= 0) return 0;
        }
        writeAll(frames[frame]);
    }
}
