# The window under test (accessible_window.cpp) for check-accessibility.py and
# check-accessibility-orca.py: started as a desktop with a screen reader has it, and driven on its
# standard input while AT-SPI's events are handled.
import os
import select
import subprocess
import time

from gi.repository import GLib

# A loaded two-core machine, a sanitized build: what should come may take seconds.
PATIENCE = 30.0


def pump(seconds, until=None):
    """Handles AT-SPI's events for up to seconds, or until until() holds; returns whether it does."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if until is not None and until():
            return True
        if time.monotonic() >= deadline:
            return until is None
        time.sleep(0.02)


class Window(subprocess.Popen):
    def __init__(self, program, stderr):
        # Qt registers with the accessibility bus as it does once a screen reader has started. In a
        # sanitized build a leak still shows on stderr; the tally of suppressed ones is not the
        # program's to print.
        lsan = os.environ.get("LSAN_OPTIONS")
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   LSAN_OPTIONS=(lsan + ":" if lsan else "") + "print_suppressions=0")
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WAYLAND_DISPLAY", None)
        super().__init__([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, env=env)

    def say(self, command):
        """Sends one command and waits for its answer, handling AT-SPI's events meanwhile."""
        self.stdin.write((command + "\n").encode())
        self.stdin.flush()
        answer = b""
        deadline = time.monotonic() + PATIENCE
        while not answer.endswith(b"\n"):
            pump(0)
            if time.monotonic() > deadline or self.poll() is not None:
                raise SystemExit("the window did not answer '%s'" % command)
            ready, _, _ = select.select([self.stdout], [], [], 0.05)
            if ready:
                answer += os.read(self.stdout.fileno(), 1)
        if answer.strip() != b"ok":
            raise SystemExit("'%s': %s" % (command, answer.decode().strip()))
