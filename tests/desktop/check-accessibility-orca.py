#!/usr/bin/python3
# check-accessibility-orca.py PROGRAM
# Has the screen reader itself (Orca) review the monitor's window line by line, as a user without
# sight does with its flat review (the keypad's 7 and 9, with Insert for the top line), while
# PROGRAM (accessible_window.cpp) goes through the states of the status lines, and checks what
# Orca says: each line with what it is for, rates in words, and a greyed line never as a current
# value. Orca runs without a speech synthesizer; what it would have said is taken from its speech
# log. Run inside a session with an accessibility bus (check-accessibility.sh --orca).
import os
import shutil
import subprocess
import sys
import tempfile

import pyatspi

from check_accessibility_window import PATIENCE, Window, pump

program = sys.argv[1]
# The keys of Orca's desktop layout, as evdev keycodes (a virtual X screen's keyboard).
INSERT, KP_7, KP_9 = 118, 79, 81

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


home = tempfile.mkdtemp()
speech_log = os.path.join(home, "speech.log")
os.makedirs(os.path.join(home, "data", "orca"))
# Orca runs a user's customizations at start: here, no speech server (the machine may have none,
# and one without a sound device hangs Orca), and each line it would say written to a file at once.
with open(os.path.join(home, "data", "orca", "orca-customizations.py"), "w") as customizations:
    customizations.write(
        "import logging\n"
        "import orca.settings\n"
        "orca.settings.speechServerFactory = None\n"
        "orca.settings.speechFactoryModules = []\n"
        "handler = logging.FileHandler(%r)\n"
        "handler.setFormatter(logging.Formatter('%%(message)s'))\n"
        "logging.getLogger('speech').addHandler(handler)\n" % speech_log)
# Orca will not start while another Orca of the same user runs (it asks pgrep): the user's own
# screen reader, or this test run twice at once. This one is on a session of its own and
# disturbs neither, so its pgrep finds none.
bin_dir = os.path.join(home, "bin")
os.makedirs(bin_dir)
with open(os.path.join(bin_dir, "pgrep"), "w") as pgrep:
    pgrep.write("#!/bin/sh\nexit 1\n")
os.chmod(os.path.join(bin_dir, "pgrep"), 0o755)
orca_env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                PATH=bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
orca = subprocess.Popen(["orca"], env=orca_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
heard = []  # what Orca said, one utterance an entry


def listen():
    """Takes in what Orca said since the last call."""
    try:
        with open(speech_log) as log:
            lines = log.read().splitlines()
    except FileNotFoundError:
        return
    prefix = "SPEECH OUTPUT: '"
    said = [line[len(prefix):line.rindex("'")] for line in lines if line.startswith(prefix)]
    heard.extend(said[len(heard):])


def hear(what, condition):
    """Waits until condition(heard) holds; fails with what was heard otherwise."""
    def heard_it():
        listen()
        return condition(heard) or orca.poll() is not None
    if not pump(PATIENCE, heard_it) or not condition(heard):
        ended = "" if orca.poll() is None else " (Orca ended with status %d)" % orca.returncode
        raise SystemExit("Orca did not say %s; it said %s%s" % (what, heard, ended))


def press(code, with_insert=False):
    """Presses a key, as the user does, and waits until Orca says something for it."""
    before = len(heard)
    if with_insert:
        pyatspi.Registry.generateKeyboardEvent(INSERT, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESSRELEASE)
    if with_insert:
        pyatspi.Registry.generateKeyboardEvent(INSERT, None, pyatspi.KEY_RELEASE)
    hear("anything for the key %d" % code, lambda h: len(h) > before)
    return heard[before]


window = None
try:
    hear("that it started", lambda h: "Screen reader on." in h)
    window = Window(program, subprocess.DEVNULL)
    say = window.say

    def review(count):
        """The lines Orca's flat review says, from the top one down, and then the bottom one."""
        lines = [press(KP_7, with_insert=True)]
        for _ in range(count - 1):
            lines.append(press(KP_9))
        return lines, press(KP_9, with_insert=True)

    # Shown and activated: Orca says the reading that has the focus.
    start = len(heard)
    say("activate")
    hear("the window's reading", lambda h: "Looking for a USB Audio device label." in h[start:])

    present = "Device, Beta Audio device is available"
    absent = "Device, No USB Audio device"
    # Each state: the commands that bring it, what Orca says as the focus moves to the new reading,
    # and the lines of its flat review, top to bottom (two lines of the window are one line each:
    # play state and format, rate and depth).
    states = [
        ("absent", ["tick"], "No USB Audio device label.",
         ["No USB Audio device", absent, "Qelt logo",
          "Play state, Mute, not current Stream format, PCM, not current",
          "Sample rate, 176.4 kilohertz, not current Bit depth, 32 bits, not current"]),
        # Brackets would be said as words ("left paren"): the reading names DoP in words.
        ("DoP", ["plug beta", "status 01 03 00", "tick", "tick", "tick"], "Beta Audio device is available. Playing, DSD over PCM, DSD128 label.",
         ["Beta Audio device is available. Playing, DSD over PCM, DSD128", present, "Qelt logo",
          "Play state, Playing Stream format, DSD", "Sample rate, DoP 128"]),
        ("playing PCM", ["status 04 01 02", "tick"],
         "Beta Audio device is available. Playing, PCM, 176.4 kilohertz, 32 bits label.",
         ["Beta Audio device is available. Playing, PCM, 176.4 kilohertz, 32 bits", present, "Qelt logo",
          "Play state, Playing Stream format, PCM", "Sample rate, 176.4 kilohertz Bit depth, 32 bits"]),
        ("muted", ["status 05 05 01", "tick"], "Beta Audio device is available. Mute label.",
         ["Beta Audio device is available. Mute", present, "Qelt logo",
          "Play state, Mute Stream format, PCM, not current",
          "Sample rate, 176.4 kilohertz, not current Bit depth, 32 bits, not current"]),
        ("unplugged", ["unplug", "tick"], "No USB Audio device label.",
         ["No USB Audio device", absent, "Qelt logo",
          "Play state, Mute, not current Stream format, PCM, not current",
          "Sample rate, 176.4 kilohertz, not current Bit depth, 32 bits, not current"]),
    ]
    for state, commands, said, lines in states:
        start = len(heard)
        for command in commands:
            say(command)
        hear("'%s' for the %s window" % (said, state), lambda h: said in h[start:])
        got, bottom = review(len(lines))
        print("%s: %s" % (state, got), flush=True)
        if got != lines:
            fail("%s: flat review says %s, not %s" % (state, got, lines))
        if bottom != lines[-1]:
            fail("%s: the bottom line is '%s', not '%s'" % (state, bottom, lines[-1]))
    say("quit")
    window.wait(PATIENCE)
except SystemExit as stop:
    fail(str(stop))
finally:
    for process in (window, orca):
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
    shutil.rmtree(home, ignore_errors=True)

if failures:
    print("%d of the checks failed" % len(failures))
    sys.exit(1)
print("Orca's flat review reads the window as expected in every state")
