"""The signals that stop a run (Ctrl-C, kill, a closed terminal): each
becomes an exception in the main thread, so that the run ends QEMU and
removes its temporary folder on the way out, and zo-run ends with
128 + the signal's number."""

import signal

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(Exception):
    def __init__(self, signum: int):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum

    @property
    def status(self) -> int:
        return 128 + self.signum


def _stop(signum, frame):
    # One stop at a time: a second Ctrl-C while QEMU is being ended would
    # cut the clean-up short.
    for s in SIGNALS:
        signal.signal(s, signal.SIG_IGN)
    raise Stopped(signum)


def catch() -> None:
    for s in SIGNALS:
        signal.signal(s, _stop)
