#!/usr/bin/env python3
"""The touch dialog as a screen reader meets it: names, roles and groups read through AT-SPI,
Alt+letter keys, the Tab order and the focus ring, in English, German and French.

Everything it starts is its own and private: an X server (Xvfb), a D-Bus session bus on a
socket in a temporary folder, the accessibility bus that bus starts, and the host. All of it
is stopped at the end; every wait is bounded.
Usage: dialog_a11y_test.py BUILD_DIR
"""
import os
import signal
import subprocess
import sys
import time
import warnings

from desktop_session import FAILURES, Session, check

warnings.filterwarnings("ignore", category=DeprecationWarning)
BUILD = os.path.abspath(sys.argv[1])
signal.alarm(240)  # a hang is a failure, not a wait


session = Session("horlix-a11y-")
tmp, start, stop_all = session.tmp, session.start, session.stop_all


try:
    display, bus = session.start_display_and_bus("1024x768x24")
    if display == ":" or not bus:
        print("SKIP-FAIL: no Xvfb or no D-Bus session")
        sys.exit(1)
    base = dict(os.environ)
    for name in ("LANGUAGE", "LANG", "LC_ALL", "LC_MESSAGES", "LC_TIME", "NO_AT_BRIDGE", "GTK_MODULES"):
        base.pop(name, None)
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    base.update({"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": bus, "XDG_RUNTIME_DIR": tmp,
                 "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"), "TZ": "UTC",
                 "GTK_A11Y": "atspi"})
    os.environ.update(base)

    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def xdotool(*args):
        subprocess.run(["xdotool"] + list(args), env=base, timeout=20, check=False)

    def walk(node, out):
        try:
            out.append(node)
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is not None:
                    walk(child, out)
        except gi.repository.GLib.Error:
            pass
        return out

    def find_frame(title, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is None:
                    continue
                for j in range(app.get_child_count()):
                    frame = app.get_child_at_index(j)
                    if frame is not None and frame.get_name() == title and \
                            frame.get_state_set().contains(Atspi.StateType.SHOWING):
                        return frame
            time.sleep(0.2)
        return None

    def role(node):
        return node.get_role_name()

    def focused(frame):
        for node in walk(frame, []):
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                return node
        return None

    def until(read, seconds):
        """What read() gives once it gives something, polled for at most seconds; else its last answer.
        The X server gives the focus, and GTK tells the accessibility bus, a while after the window shows."""
        end = time.time() + seconds
        while True:
            got = read()
            if got or time.time() >= end:
                return got
            time.sleep(0.05)

    def focus_state(frame):
        """The focused control's name and its text's selection, None when nothing has the focus."""
        now = focused(frame)
        if now is None:
            return None
        text = now.get_text_iface()
        sel = text.get_selection(0) if text and text.get_n_selections() > 0 else None
        return (now.get_name(), (sel.start_offset, sel.end_offset) if sel else None)

    def press(frame, key):
        """Presses key; the focus state once it has moved (at most 3 s later), else as it is."""
        before = focus_state(frame)
        xdotool("key", key)
        return until(lambda: (lambda now: now if now != before else None)(focus_state(frame)), 3) or before

    def focus_on(frame, node):
        node.get_component_iface().grab_focus()
        until(lambda: (focus_state(frame) or (None,))[0] == node.get_name(), 3)

    def shot(name, box=None):
        os.makedirs(os.path.join(BUILD, "artifacts", "desktop"), exist_ok=True)
        path = os.path.join(BUILD, "artifacts", "desktop", name + ".png")
        argv = ["import", "-display", display, "-window", "root"]
        if box:
            argv += ["-crop", "%dx%d+%d+%d" % (box.width, box.height, box.x, box.y)]
        time.sleep(0.4)
        subprocess.run(argv + [path], env=base, timeout=20, check=False)
        return path

    ROWS = [
        # locale, menu, command, title, the four field names, the two group names
        ("en_US.UTF-8", "Touch", "Touch...", "Touch",
         ["Creation date", "Creation time", "Modification date", "Modification time"],
         ["Change creation date", "Change modification date"], "Specified date and time:", "Apply to folder contents"),
        ("de_DE.UTF-8", "Zeitstempel", "Zeitstempel ändern...", "Zeitstempel",
         ["Erstellungsdatum", "Erstellungszeit", "Änderungsdatum", "Änderungszeit"],
         ["Erstellungsdatum ändern", "Änderungsdatum ändern"], "Angegebenes Datum und Uhrzeit:",
         "Auch auf Ordnerinhalte anwenden"),
        ("fr_FR.UTF-8", "Horodatage", "Modifier l’horodatage...", "Horodatage",
         ["Date de création", "Heure de création", "Date de modification", "Heure de modification"],
         ["Changer la date de création", "Changer la date de modification"], "Date et heure indiquées :",
         "Appliquer au contenu des dossiers"),
    ]
    for locale, menu, command, title, fields, groups, specified, recursive in ROWS:
        row = locale + ": "
        target = os.path.join(tmp, "file-" + locale)
        open(target, "w").close()
        env = dict(base, LC_ALL=locale)
        host = start([os.path.join(BUILD, "horlix-host"), "--driver", "desktop", "--plugins",
                      os.path.join(BUILD, "Horlix.plugin"), "--choose", menu, "--choose", command,
                      "--report", os.path.join(tmp, "report.jsonl"), target], env=env)
        frame = find_frame(title)
        check(frame is not None, row + "no dialog named %r in the accessibility tree" % title)
        if frame is None:
            continue
        nodes = walk(frame, [])
        # The four fields: named, and said to be text one can edit.
        texts = [n for n in nodes if role(n) in ("text", "entry")]
        check([n.get_name() for n in texts] == fields, row + "field names %r" % [n.get_name() for n in texts])
        for n in texts:
            check(n.get_state_set().contains(Atspi.StateType.EDITABLE), row + "%r not editable" % n.get_name())
        # The radio groups, each named after the check box heading it, with its two buttons.
        grouping = [n for n in nodes if role(n) == "grouping"]
        check([n.get_name() for n in grouping] == groups, row + "groups %r" % [n.get_name() for n in grouping])
        for g in grouping:
            radios = [g.get_child_at_index(i) for i in range(g.get_child_count())]
            check([role(n) for n in radios] == ["radio button", "radio button"],
                  row + "group %r holds %r" % (g.get_name(), [role(n) for n in radios]))
        # Alt+letter on every button and check box, no letter twice.
        keyed = [n for n in nodes if role(n) in ("push button", "check box", "radio button")]
        bindings = []
        for n in keyed:
            action = n.get_action_iface()
            binding = action.get_key_binding(0) if action and action.get_n_actions() > 0 else ""
            check(binding.startswith("<Alt>"), row + "%r has no Alt key (%r)" % (n.get_name(), binding))
            bindings.append(binding.split(";")[0])
        check(len(set(bindings)) == len(bindings), row + "Alt keys used twice: %r" % bindings)
        print(row + "fields %r, groups %r, keys %r" % ([n.get_name() for n in texts],
                                                       [n.get_name() for n in grouping], bindings), flush=True)

        if locale.startswith("en"):
            # The focus ring shows from the start: the focused control looks the same before
            # any key and after Tab and Shift-Tab, which make GTK show it anyway.
            first = until(lambda: focused(frame), 5)
            check(first is not None, row + "nothing has the focus")
            if first is not None:
                box = first.get_extents(Atspi.CoordType.SCREEN)
                before = shot("focus-before", box)
                xdotool("key", "--delay", "100", "Tab", "shift+Tab")
                after = shot("focus-after", box)
                diff = subprocess.run(["compare", "-metric", "AE", before, after, "null:"], env=base,
                                      stderr=subprocess.PIPE, text=True, timeout=20)
                check(diff.stderr.strip() == "0", row + "the focus ring appeared only after a key (%s pixels)"
                      % diff.stderr.strip())
            # Tab follows the screen: check box, radio buttons, the chosen radio's fields.
            spec = [n for n in nodes if role(n) == "radio button" and n.get_name() == specified][1]
            spec.get_action_iface().do_action(0)
            start_at = [n for n in nodes if role(n) == "check box" and n.get_name() == groups[0]][0]
            focus_on(frame, start_at)
            order = [(focus_state(frame) or (None,))[0]]
            for _ in range(12):
                # Tab also steps through a date's or a time's parts: one name, three selections.
                now = press(frame, "Tab")
                name = now[0] if now else None
                if name != order[-1]:
                    order.append(name)
            want = [groups[0], groups[1], specified, fields[2], fields[3], recursive, "Cancel", "OK"]
            check(order[:len(want)] == want, row + "Tab order %r" % order)
            print(row + "Tab order %r" % order, flush=True)
            # Shift-Tab from OK back into the time field lands on its last part on screen,
            # and goes on through its parts right to left.
            selections = []
            focus_on(frame, [n for n in nodes if role(n) == "push button" and n.get_name() == "OK"][0])
            for _ in range(3):
                now = press(frame, "shift+Tab")
            for _ in range(3):
                selections.append(now)
                now = press(frame, "shift+Tab")
            check(selections == [(fields[3], (6, 8)), (fields[3], (3, 5)), (fields[3], (0, 2))],
                  row + "Shift-Tab through the time field %r" % selections)
            # Alt and the recursion check box's letter works it.
            rec = [n for n in nodes if role(n) == "check box" and n.get_name() == recursive][0]
            key = rec.get_action_iface().get_key_binding(0).split(";")[0].replace("<Alt>", "")
            xdotool("key", "alt+" + key)
            check(until(lambda: rec.get_state_set().contains(Atspi.StateType.CHECKED), 3),
                  row + "Alt+%s did not check %r" % (key, recursive))
            xdotool("key", "alt+" + key)
        else:
            shot("dialog-" + locale.split(".")[0])
        xdotool("key", "Escape")
        try:
            host.wait(30)
        except subprocess.TimeoutExpired:
            check(False, row + "the host did not end after Escape")
    if FAILURES:
        print("%d failures" % len(FAILURES))
        sys.exit(1)
    print("all passed")
finally:
    stop_all()
