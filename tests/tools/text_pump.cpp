// Stands in for a BBS that passes a door's output to a telnet caller as text,
// as WWIV's STDIO doors do, and for the caller's telnet program behind it.
// The door is on standard input and output, the caller's side on descriptor 3.
//
// Door to caller: every LF becomes CR LF, and 0xFF goes out as it is, so the
// caller's telnet reads it as IAC: IAC IAC is one 0xFF, IAC WILL/WONT/DO/DONT
// and their option are dropped, as are IAC SB ... IAC SE and IAC with any
// other command byte. Caller to door: ^C and IAC sequences are dropped.
// Ends when either side ends, after passing on what it read.
#include <cstdint>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned char IAC = 0xFF, SB = 250, SE = 240, WILL = 251, DONT = 254;

// The caller's telnet reading the host's bytes.
struct TelnetReader {
    enum class State { Data, Command, Option, Subnegotiation, SubnegotiationIac } state = State::Data;

    void read(unsigned char byte, std::string& out) {
        switch (state) {
            case State::Data:
                if (byte == IAC)
                    state = State::Command;
                else
                    out.push_back(static_cast<char>(byte));
                break;
            case State::Command:
                if (byte == IAC) {
                    out.push_back(static_cast<char>(IAC));
                    state = State::Data;
                } else if (byte >= WILL && byte <= DONT)
                    state = State::Option;
                else if (byte == SB)
                    state = State::Subnegotiation;
                else
                    state = State::Data;
                break;
            case State::Option: state = State::Data; break;
            case State::Subnegotiation:
                if (byte == IAC) state = State::SubnegotiationIac;
                break;
            case State::SubnegotiationIac: state = byte == SE ? State::Data : State::Subnegotiation; break;
        }
    }
};

bool writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

int main() {
    constexpr int door = STDIN_FILENO, doorOut = STDOUT_FILENO, caller = 3;
    TelnetReader telnet;
    bool callerIac = false;
    char buffer[65536];
    for (;;) {
        pollfd sides[2] = {{door, POLLIN, 0}, {caller, POLLIN, 0}};
        if (poll(sides, 2, -1) < 0) return 1;
        if (sides[0].revents != 0) {
            const ssize_t count = read(door, buffer, sizeof buffer);
            if (count <= 0) {
                shutdown(caller, SHUT_WR);
                return 0;
            }
            std::string out;
            for (ssize_t index = 0; index < count; ++index) {
                const auto byte = static_cast<unsigned char>(buffer[index]);
                if (byte == '\n') telnet.read('\r', out);
                telnet.read(byte, out);
            }
            if (!writeAll(caller, out)) return 1;
        }
        if (sides[1].revents != 0) {
            const ssize_t count = read(caller, buffer, sizeof buffer);
            if (count <= 0) {
                shutdown(doorOut, SHUT_WR);
                return 0;
            }
            std::string out;
            for (ssize_t index = 0; index < count; ++index) {
                const auto byte = static_cast<unsigned char>(buffer[index]);
                if (callerIac)
                    callerIac = false;
                else if (byte == IAC)
                    callerIac = true;
                else if (byte != 0x03)
                    out.push_back(static_cast<char>(byte));
            }
            if (!writeAll(doorOut, out)) return 1;
        }
    }
}
