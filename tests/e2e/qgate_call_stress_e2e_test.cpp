// qgate-call under pressure from its two ends: a door that reads none of its
// input while the caller pastes, and a caller's terminal that stops reading
// while the door floods it. Here the test is the caller's terminal itself, on
// a pty of its own, so that it can write without waiting and stop reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// qgate-call on an 80x25 pty whose master the test drives without blocking.
class RawCall {
  public:
    explicit RawCall(const std::vector<std::string>& arguments) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            std::vector<std::string> storage{QGATE_CALL_BINARY};
            storage.insert(storage.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv = pointersTo(storage);
            execv(argv[0], argv.data());
            _exit(127);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~RawCall() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    RawCall(const RawCall&) = delete;
    RawCall& operator=(const RawCall&) = delete;

    pid_t pid() const { return pid_; }
    void send(std::string_view bytes) { input_ += bytes; }
    void stopReading() { reading_ = false; }
    const std::string& output() const { return output_; }

    // Carries bytes both ways until the condition holds or the time is up.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (condition()) return true;
            pollfd fd{master_, static_cast<short>((reading_ ? POLLIN : 0) | (input_.empty() ? 0 : POLLOUT)), 0};
            poll(&fd, 1, 10);
            if (reading_ && (fd.revents & POLLIN) != 0) {
                char buffer[65536];
                const ssize_t got = read(master_, buffer, sizeof buffer);
                if (got > 0) output_.append(buffer, static_cast<std::size_t>(got));
            }
            if (!input_.empty() && (fd.revents & POLLOUT) != 0) {
                const ssize_t written = write(master_, input_.data(), input_.size());
                if (written > 0) input_.erase(0, static_cast<std::size_t>(written));
            }
            reap();
        }
        return condition();
    }

    std::optional<int> status() {
        reap();
        return status_;
    }

  private:
    void reap() {
        int status = 0;
        if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string input_;
    std::string output_;
    bool reading_ = true;
    std::optional<int> status_;
};

// A door that reads nothing: a paste of 300 KB piles up for it, and the hot
// keys typed after the paste still hang up at once.
TEST(QgateCallStress, HotKeysWorkWhileThePastePilesUp) {
    TempDirectory door;
    TempDirectory user;
    RawCall call({door.path().string(), "-d", (user.path() / "downloads").string(), "--", "/bin/sh", "-c",
                  "stty raw -echo; echo ready; exec sleep 60"});
    ASSERT_TRUE(
        call.runUntil([&] { return call.output().find("ready") != std::string::npos; }, std::chrono::seconds(10)));
    call.send(std::string(300 * 1024, 'a'));
    call.send("\x1Dh");
    EXPECT_TRUE(call.runUntil([&] { return call.status().has_value(); }, std::chrono::seconds(10)))
        << "qgate-call still runs 10 s after Ctrl+] h";
    EXPECT_NE(call.output().find("Hung up: the door got SIGHUP"), std::string::npos);
}

// The caller's terminal stops reading while the door floods it: SIGTERM still
// hangs up, and qgate-call ends, giving up on a terminal that takes nothing.
TEST(QgateCallStress, SigtermEndsTheCallWhileTheTerminalStopsReading) {
    TempDirectory door;
    TempDirectory user;
    RawCall call({door.path().string(), "-d", (user.path() / "downloads").string(), "--", "/bin/sh", "-c",
                  "echo ready; exec yes flood"});
    ASSERT_TRUE(
        call.runUntil([&] { return call.output().find("ready") != std::string::npos; }, std::chrono::seconds(10)));
    call.stopReading();
    // Long enough for every buffer between the door and the terminal to fill.
    call.runUntil([] { return false; }, std::chrono::milliseconds(500));
    kill(call.pid(), SIGTERM);
    EXPECT_TRUE(call.runUntil([&] { return call.status().has_value(); }, std::chrono::seconds(15)))
        << "qgate-call still runs 15 s after SIGTERM";
}

}  // namespace
}  // namespace qgate::e2e
