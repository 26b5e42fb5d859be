"""Just enough of QEMU's machine protocol (QMP): commands and events."""

import json
import socket
import threading
import time


class Qmp:
    def __init__(self, path, deadline, alive):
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
        self._read_message()
        self.command("qmp_capabilities")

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
