#!/usr/bin/env python3
"""A stand-in for qemu-system-aarch64 where zo-run's side of a run is
tested and no machine is needed: it takes QEMU's command line, and does
what the steps in FAKE_QEMU (a JSON list) say, in order:

  ["qmp"]            open the machine protocol's socket (-qmp unix:PATH,...)
                     and answer it as QEMU does, in a thread of its own
  ["qmp-silent"]     open the socket, take the connection and say nothing
  ["out", TEXT]      write TEXT on the console (standard output); each
  ["err", TEXT]      character up to U+00FF is one byte, on standard error
  ["flood", BYTES]   write that many bytes of console lines
  ["key"]            wait for a key (a CR) on the serial line (standard input)
  ["sleep", S]       wait S seconds
  ["exit", STATUS]   end with STATUS (the guest's semihosting exit)
  ["signal", NUM]    end by signal NUM

Without an "exit" it ends with status 0 after the last step.
"""

import json
import os
import signal
import socket
import sys
import threading
import time


def socket_path(argv):
    value = argv[argv.index("-qmp") + 1]
    return value[len("unix:"):].split(",server=")[0].replace(",,", ",")


def serve(conn):
    """QEMU's side of the machine protocol: the greeting, then an empty
    return for every command; quit ends the process."""
    conn.sendall(b'{"QMP": {"version": {}, "capabilities": []}}\n')
    buf = b""
    while True:
        data = conn.recv(4096)
        if not data:
            return
        buf += data
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            command = json.loads(line).get("execute")
            conn.sendall(b'{"return": {}}\n')
            if command == "quit":
                os._exit(0)


def open_socket(argv, answer):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(socket_path(argv))
    listener.listen(1)

    def accept():
        conn, _ = listener.accept()
        if answer:
            serve(conn)
        else:
            time.sleep(3600)
    threading.Thread(target=accept, daemon=True).start()


def main(argv):
    out = sys.stdout.buffer
    for step in json.loads(os.environ.get("FAKE_QEMU", "[]")):
        what, value = step[0], step[1] if len(step) > 1 else None
        if what in ("qmp", "qmp-silent"):
            open_socket(argv, what == "qmp")
        elif what == "out":
            out.write(value.encode("latin-1"))
            out.flush()
        elif what == "err":
            sys.stderr.buffer.write(value.encode("latin-1"))
            sys.stderr.flush()
        elif what == "flood":
            line = b"console line of a guest that has a lot to say\r\n"
            for _ in range(value // len(line)):
                out.write(line)
            out.flush()
        elif what == "key":
            while sys.stdin.buffer.read(1) not in (b"\r", b""):
                pass
        elif what == "sleep":
            time.sleep(value)
        elif what == "exit":
            return value
        elif what == "signal":
            os.kill(os.getpid(), value)
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main(sys.argv[1:]))
