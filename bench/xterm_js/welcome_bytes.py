#!/usr/bin/env python3
# Bytes from the door's start to the welcome screen's last text on xterm.js, the terminal
# behind most web clients. A manual trial, not part of bench/run: it needs node and the
# npm package @xterm/headless, installed outside the repository, for example
#     mkdir -p /tmp/xterm && cd /tmp/xterm && npm install @xterm/headless
#     bench/xterm_js/welcome_bytes.py --door build/qgate --demo examples/demo --modules /tmp/xterm/node_modules
# The door runs on an 80x25 pty in a UTF-8 locale; xterm.js answers its queries itself.
import argparse
import fcntl
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

WELCOME_LAST_TEXT = "NOTE: After you have been validated"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--door", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--modules", required=True, help="a node_modules folder holding @xterm/headless")
    options = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    door = os.path.abspath(options.door)
    environment = dict(os.environ, NODE_PATH=os.path.abspath(options.modules))
    terminal = subprocess.Popen(["node", os.path.join(here, "terminal.js"), WELCOME_LAST_TEXT],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=environment)
    with tempfile.TemporaryDirectory() as directory:
        for name in os.listdir(options.demo):
            shutil.copy(os.path.join(options.demo, name), directory)
        pid, master = pty.fork()
        if pid == 0:
            os.chdir(directory)
            os.environ["LC_ALL"] = "C.UTF-8"
            os.environ["TERM"] = "xterm-256color"
            os.environ.pop("QGATE_CHARSET", None)
            os.execv(door, [door])
        fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        end = time.time() + 5
        while time.time() < end:
            ready, _, _ = select.select([master, terminal.stdout], [], [], 0.1)
            if master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    break
                terminal.stdin.write(data)
                terminal.stdin.flush()
            if terminal.stdout in ready:
                os.write(master, os.read(terminal.stdout.fileno(), 4096))
        os.kill(pid, 1)
        os.waitpid(pid, 0)
    terminal.stdin.close()
    report = terminal.stderr.read().decode()
    terminal.wait()
    if not report.startswith("BYTES "):
        print("the welcome screen's last text never showed on xterm.js", file=sys.stderr)
        return 1
    print("start to the welcome's last text on xterm.js: " + report.split("\n")[0].split()[1] + " bytes (goal <= 900)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
