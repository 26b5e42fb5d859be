"""Just enough of QEMU's machine protocol (QMP): commands and events."""

import json
import socket
import threading
import time
from typing import Callable


class Qmp:
    def __init__(self, path: str, deadline: float, alive: Callable[[], bool]):
        """Connects to QEMU's socket at PATH and greets it; OSError (a
        socket.timeout past time.monotonic() DEADLINE) or EOFError when that
        fails, or once alive() says QEMU is gone."""
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline or not alive():
                    raise
                time.sleep(0.02)
        self.buf = b""
        self.events = []
        self.lock = threading.Lock()
        # A QEMU that takes the connection and says nothing is as late as
        # one that never opens the socket.
        self.sock.settimeout(max(0.01, deadline - time.monotonic()))
        self._read_message()
        self.command("qmp_capabilities")
        self.sock.settimeout(None)

    def _read_message(self):
        while b"\n" not in self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **args):
        """Runs one command; returns its reply (with "return" or "error")."""
        with self.lock:
            msg = {"execute": name}
            if args:
                msg["arguments"] = args
            self.sock.sendall(json.dumps(msg).encode() + b"\n")
            while True:
                reply = self._read_message()
                if "event" in reply:
                    self.events.append(reply)
                    continue
                return reply

    def watch_events(self):
        """Collects events until the connection closes (run in a thread)."""
        try:
            while True:
                with self.lock:
                    self.sock.settimeout(0.05)
                    try:
                        self.events.append(self._read_message())
                    except socket.timeout:
                        pass
                    finally:
                        self.sock.settimeout(None)
                time.sleep(0.01)
        except (EOFError, OSError, ValueError):
            pass

    def shutdown_reason(self):
        """The reason of the first SHUTDOWN event ("guest-shutdown",
        "guest-reset", ...), None before one arrived."""
        for e in list(self.events):
            if e.get("event") == "SHUTDOWN":
                return e.get("data", {}).get("reason", "")
        return None
