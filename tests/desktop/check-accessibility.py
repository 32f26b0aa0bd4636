#!/usr/bin/python3
# check-accessibility.py PROGRAM
# Reads the monitor's window through AT-SPI, as a screen reader does, while PROGRAM
# (accessible_window.cpp: the window over the simulated device stack, driven on its standard
# input) goes through the states of the status lines. Run inside a session with an accessibility
# bus (check-accessibility.sh). For each state it checks the tree (application, a frame named
# with the title, the reading, the lines that have text as labels with their descriptions and
# greyed states, the logo; no button, no empty line), each line named as review by line or by
# object reads it (what it is for, its text as said, and, greyed, that it is not current), that a
# line that loses or gets back its text leaves or joins the frame's children with a
# children-changed event (a screen reader keeps a copy of the tree), that the reading has the
# focus and is named with the phrase the window builds, and that a new phrase is announced as a
# screen reader hears it: the focus moves once, to the reading named with the phrase, which takes
# the old reading's place among the frame's children, and no focused object is renamed (a screen
# reader says that too); nothing over unchanged refreshes.
import os
import sys
import tempfile

import pyatspi

from check_accessibility_window import PATIENCE, Window, pump

TITLE = "Qelt USB Audio Infomation V1.2"
PRESENT = "Beta Audio device is available"
ABSENT = "No USB Audio device"
DESCRIPTIONS = ("Device", "Play state", "Stream format", "Sample rate", "Bit depth")

program = sys.argv[1]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


focused = [None]  # what the focus is on, as the events tell it
name_changes = []  # (source, whether it had the focus then)
focus_events = []
focus_moves = []  # (source, the name it has then), from the focused state a screen reader follows
children_changes = []  # (source, "add" or "remove", the child, the child's description)


def on_name_change(event):
    name_changes.append((event.source, event.source == focused[0]))


def on_focus(event):
    if event.type.startswith("focus") or event.detail1 == 1:
        focus_events.append(event.source)
    if event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
        focused[0] = event.source
        focus_moves.append((event.source, event.source.name))


def on_children_change(event):
    kind = event.type.split(":")[-1]
    child = event.any_data
    children_changes.append((event.source, kind, child, child.description if child is not None else None))


pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
pyatspi.Registry.registerEventListener(on_children_change, "object:children-changed")
pyatspi.Registry.registerEventListener(on_focus, "focus:", "object:state-changed:focused")

stderr = tempfile.TemporaryFile()
window = Window(program, stderr)
say = window.say


def find_frame():
    name = os.path.basename(program)
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            for child in app:
                if child is not None and child.name == TITLE:
                    return app, child
    return None, None


def told(accessible):
    """What a screen reader is told of one child of the frame."""
    states = accessible.getState()
    enabled = states.contains(pyatspi.STATE_ENABLED)
    if enabled != states.contains(pyatspi.STATE_SENSITIVE):
        fail("'%s' is %s but %s" % (accessible.name, "enabled" if enabled else "not enabled",
                                    "not sensitive" if enabled else "sensitive"))
    return (accessible.getRoleName(), accessible.name, accessible.description, enabled)


def tree(frame):
    return [told(child) for child in frame]


def expected_tree(reading, lines):
    """The reading, then each line with text (its text as said, enabled) with its description, then
    the logo."""
    children = [("label", reading, "", True)]
    for (said, enabled), description in zip(lines, DESCRIPTIONS):
        if said:
            name = description + ", " + said + ("" if enabled else ", not current")
            children.append(("label", name, description, enabled))
    children.append(("image", "Qelt logo", "", True))
    return children


try:
    app = frame = None
    if not pump(PATIENCE, lambda: find_frame()[1] is not None):
        raise SystemExit("no application '%s' with a frame named '%s' on the accessibility bus"
                         % (os.path.basename(program), TITLE))
    app, frame = find_frame()
    if frame.getRole() != pyatspi.ROLE_FRAME:
        fail("the window is a %s, not a frame" % frame.getRoleName())

    # Shown, and activated: the reading has the focus, and says what the window says before its
    # first look for a device.
    say("activate")
    if not pump(PATIENCE, lambda: frame.getState().contains(pyatspi.STATE_ACTIVE)):
        fail("the frame did not become active")
    reading = frame[0] if frame.childCount > 0 else None
    if reading is None:
        raise SystemExit("the frame has no children")
    if reading.getRole() != pyatspi.ROLE_LABEL:
        fail("the frame's first child is a %s, not the reading's label" % reading.getRoleName())
    if not pump(PATIENCE, lambda: reading.getState().contains(pyatspi.STATE_FOCUSED)):
        fail("the reading is not focused once the window is activated")
    if reading not in focus_events:
        fail("no focus event came for the reading")
    if reading.name != "Looking for a USB Audio device":
        fail("the reading before the first look for a device is '%s'" % reading.name)
    if not reading.getState().contains(pyatspi.STATE_FOCUSABLE):
        fail("the reading is not focusable")

    start = [("", True), ("Mute", True), ("PCM", True), ("176.4 kilohertz", True), ("32 bits", True)]
    got = tree(frame)
    if got != expected_tree("Looking for a USB Audio device", start):
        fail("before the first look: the frame's children are %s" % got)

    greyed = lambda *texts: [(texts[0], True)] + [(t, False) for t in texts[1:]]
    shown = lambda *texts: [(t, True) for t in texts]
    # Each state: the commands that bring it, the reading, the lines (text as said, enabled), and the lines
    # that leave or join the frame's children (the presence line has no text before the first
    # look, the depth line none in DSD). A device plugged in is found within three looks (the
    # window tries one model a look).
    states = [
        ("absent", ["tick"], ABSENT, greyed(ABSENT, "Mute", "PCM", "176.4 kilohertz", "32 bits"), [("add", "Device")]),
        ("idle", ["plug beta", "status 00 00 00", "tick", "tick", "tick"], PRESENT + ". Idle",
         greyed(PRESENT, "Mute", "PCM", "176.4 kilohertz", "32 bits"), []),
        ("playing PCM", ["status 04 01 02", "tick"], PRESENT + ". Playing, PCM, 176.4 kilohertz, 32 bits",
         shown(PRESENT, "Playing", "PCM", "176.4 kilohertz", "32 bits"), []),
        ("DoP", ["status 01 03 00", "tick"], PRESENT + ". Playing, DSD over PCM, DSD128",
         shown(PRESENT, "Playing", "DSD", "DoP 128", ""), [("remove", "Bit depth")]),
        ("native DSD", ["status 0A 03 00", "tick"], PRESENT + ". Playing, native DSD, DSD256",
         shown(PRESENT, "Playing", "DSD", "DSD 256", ""), []),
        ("muted", ["status 0A 05 00", "tick"], PRESENT + ". Mute",
         [(PRESENT, True), ("Mute", True), ("DSD", False), ("DSD 256", False), ("", False)], []),
        ("playing PCM again", ["status 04 01 02", "tick"], PRESENT + ". Playing, PCM, 176.4 kilohertz, 32 bits",
         shown(PRESENT, "Playing", "PCM", "176.4 kilohertz", "32 bits"), [("add", "Bit depth")]),
        ("unplugged", ["unplug", "tick"], ABSENT, greyed(ABSENT, "Playing", "PCM", "176.4 kilohertz", "32 bits"), []),
    ]
    for state, commands, phrase, lines, joins in states:
        moves_before = len(focus_moves)
        names_before = len(name_changes)
        children_before = len(children_changes)
        for command in commands:
            say(command)
        if not pump(PATIENCE, lambda: len(focus_moves) > moves_before):
            fail("%s: the focus did not move to the new reading" % state)
        # Refreshes that find the same: nothing more is said. The window answers a call on the bus
        # after the events it sent before it, so once the answer is in, so is any such event.
        for _ in range(3):
            say("tick")
        frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pump(0)
        moves = focus_moves[moves_before:]
        if len(moves) != 1:
            fail("%s: the focus moved %d times, not once: %s" % (state, len(moves), [n for _, n in moves]))
        elif moves[0][1] != phrase:
            fail("%s: the focus moved to '%s', not '%s'" % (state, moves[0][1], phrase))
        renamed = [source.name for source, was_focused in name_changes[names_before:] if was_focused]
        if renamed:
            fail("%s: the focused object was renamed to %s" % (state, renamed))
        old, reading = reading, frame[0]
        if moves and moves[-1][0] != reading:
            fail("%s: the focus is not on the frame's first child" % state)
        if reading.name != phrase:
            fail("%s: the reading is '%s', not '%s'" % (state, reading.name, phrase))
        if not reading.getState().contains(pyatspi.STATE_FOCUSED):
            fail("%s: the reading does not have the focus" % state)
        # The lines by their descriptions; the readings have none.
        frame_changes = [change for change in children_changes[children_before:] if change[0] == frame]
        changed = [(kind, description) for _, kind, _, description in frame_changes if description]
        if changed != joins:
            fail("%s: the frame's lines changed as %s, not %s" % (state, changed, joins))
        swapped = [(kind, child) for _, kind, child, description in frame_changes if not description]
        if swapped != [("remove", old), ("add", reading)]:
            fail("%s: the readings changed as %s, not the old one removed and the new one added"
                 % (state, [(kind, child.name if child else None) for kind, child in swapped]))
        got = tree(frame)
        if got != expected_tree(phrase, lines):
            fail("%s: the frame's children are %s, not %s" % (state, got, expected_tree(phrase, lines)))
        print("%s: %s" % (state, got), flush=True)

    if app.childCount != 1:
        fail("the application has %d children, not the one frame" % app.childCount)
    say("quit")
    window.wait(PATIENCE)
except SystemExit as stop:
    fail(str(stop))
finally:
    if window.poll() is None:
        window.kill()
        window.wait()

stderr.seek(0)
said = stderr.read().decode(errors="replace")
if said:
    fail("the window wrote on its standard error:\n" + said)
if failures:
    print("%d of the checks failed" % len(failures))
    sys.exit(1)
print("the window reads as expected in every state")
