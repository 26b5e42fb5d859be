"""The watch over a running console: what the run loop answers on the
guest's behalf, when it takes the screenshot, and when it ends the run
(the failure prompt, a failure the firmware reported, the time-out)."""

import os
from dataclasses import dataclass
from typing import Callable, Optional

from zorun import console

# How long the run goes on after the failure prompt for the rest of its
# line, and after a firmware failure for the firmware's report of it.
PROMPT_DRAIN = 0.5
FIRMWARE_QUIET, FIRMWARE_DRAIN = 0.3, 3.0


@dataclass
class Watch:
    keys: console.Sequence          # --key-after: texts and the key each gets
    failure_key: console.Sequence   # the failure prompt's key (--reset-on-failure)
    answers: console.Sequence       # the firmware's wait, skipped
    shot_at: console.Sequence       # --screenshot-at
    firmware: object                # the firmware (zorun.firmware.Firmware)
    # False with --interactive: the person at the terminal answers and
    # decides when the run ends.
    watching: bool
    stop_at_prompt: bool            # end the run once the failure prompt is printed
    deadline: Optional[float]       # time.monotonic() of the time-out, None for none

    shot_taken: bool = False
    answered_at: Optional[int] = None       # where in the log the last wait answer went out
    prompt_at: Optional[float] = None       # when the failure prompt appeared
    firmware_said: Optional[console.Finding] = None
    firmware_at: Optional[float] = None     # when the firmware's failure appeared
    stopped_at_prompt: bool = False
    timed_out: bool = False

    @classmethod
    def for_run(cls, args, fw, now: float) -> "Watch":
        watching = not args.interactive
        # The texts as the command line gave them: bytes that are no UTF-8
        # come back as they were (the file-system encoding).
        keys = [(os.fsencode(k), b"\r") for k in args.key_after] if watching else []
        failure_key = ([(console.FAILURE_PROMPT, b"\r")]
                       if watching and args.reset_on_failure else [])
        shot_at = [(os.fsencode(args.screenshot_at), None)] if args.screenshot_at else []
        return cls(keys=console.Sequence(keys), failure_key=console.Sequence(failure_key),
                   answers=console.Sequence(fw.answers(args.interactive)),
                   shot_at=console.Sequence(shot_at), firmware=fw, watching=watching,
                   stop_at_prompt=not args.reset_on_failure,
                   deadline=now + args.timeout if args.timeout else None)

    def step(self, now: float, log: bytes, last_output: float,
             send: Callable[[bytes], None], screenshot: Callable[[], None]) -> bool:
        """Acts on the console's log so far; True when the run is to end."""
        if self.shot_at.matches(log):
            screenshot()
            self.shot_taken = True
        for reply in self.keys.matches(log) + self.failure_key.matches(log):
            send(reply)
        for reply in self.answers.matches(log):
            send(reply)
            self.answered_at = self.answers.pos
        if self.watching and (self.firmware_failed(now, log, last_output)
                              or self.at_failure_prompt(now, log)):
            return True
        if self.deadline and now > self.deadline:
            self.timed_out = True
            return True
        return False

    def firmware_failed(self, now: float, log: bytes, last_output: float) -> bool:
        """True once the firmware's failure report has been printed whole:
        the console fell quiet, or a while has passed since it began."""
        if self.firmware_said is None:
            self.firmware_said, _ = console.firmware_failure(self.firmware, log,
                                                             self.answered_at)
            if self.firmware_said:
                self.firmware_at = now
            return False
        return now - last_output > FIRMWARE_QUIET or now - self.firmware_at > FIRMWARE_DRAIN

    def at_failure_prompt(self, now: float, log: bytes) -> bool:
        """True once the failure prompt's line has ended (or a while after
        the prompt), when the run stops there."""
        if not self.stop_at_prompt:
            return False
        at = log.find(console.FAILURE_PROMPT)
        if at < 0:
            return False
        self.prompt_at = self.prompt_at or now
        if b"\n" in log[at:] or now - self.prompt_at > PROMPT_DRAIN:
            self.stopped_at_prompt = True
            return True
        return False

    def finding(self, log: bytes) -> Optional[console.Finding]:
        """The firmware's failure, looked for once more in the whole log."""
        if self.firmware_said is None:
            self.firmware_said, _ = console.firmware_failure(self.firmware, log,
                                                             self.answered_at)
        return self.firmware_said
