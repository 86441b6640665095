#!/usr/bin/env python3
"""The desktop preview's list window as a person meets it, in English, German and French: a
recursive Touch... previewed on a tree of more items than the window lists, the window's count
and first rows read through AT-SPI, Save List... pressed and a file named in GTK's own save
dialog, the saved list compared with the tree, and nothing on disk changed.

Everything it starts is its own: an X server (Xvfb), a D-Bus session bus on a socket in a
temporary folder (and the accessibility bus it starts), the host. Every wait is bounded.
Usage: preview_window_test.py BUILD_DIR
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
OLD = 1000000000  # 2001-09-09 01:46:40 UTC
FOLDERS, FILES = 3, 400  # 1,204 items: more than the window's 1,000 rows
signal.alarm(200)  # a hang is a failure, not a wait


session = Session("horlix-preview-")
tmp, start, stop_all = session.tmp, session.start, session.stop_all


def make_tree(root):
    """The tree's items, every one at OLD."""
    items = [root]
    os.makedirs(root)
    for d in range(FOLDERS):
        folder = os.path.join(root, "d%d" % d)
        os.makedirs(folder)
        for f in range(FILES):
            path = os.path.join(folder, "f%03d" % f)
            open(path, "w").close()
            items.append(path)
        items.append(folder)
    for path in items:
        os.utime(path, (OLD, OLD), follow_symlinks=False)
    return items


def snapshot(items):
    return {p: (s.st_mtime_ns, s.st_atime_ns, s.st_ctime_ns)
            for p, s in ((p, os.lstat(p)) for p in items)}


try:
    display, bus = session.start_display_and_bus("1280x800x24")
    if display == ":" or not bus:
        print("FAIL: no Xvfb or no D-Bus session")
        sys.exit(1)
    base = dict(os.environ)
    for name in ("LANGUAGE", "LANG", "LC_ALL", "LC_MESSAGES", "LC_TIME", "NO_AT_BRIDGE", "GTK_MODULES",
                 "HORLIX_HOST_OPTIONS", "HORLIX_PLUGIN_PATH"):
        base.pop(name, None)
    home = os.path.join(tmp, "home")
    prefs = os.path.join(home, ".config/horlix/preferences")
    os.makedirs(prefs)
    # Recursion on, so that OK previews the whole tree.
    with open(os.path.join(prefs, "org.horlix.touch.plist"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                '<key>Recursive</key><true/></dict></plist>\n')
    base.update({"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": bus, "XDG_RUNTIME_DIR": tmp,
                 "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                 "XDG_STATE_HOME": os.path.join(home, ".local/state"), "TZ": "UTC", "GTK_A11Y": "atspi",
                 # GTK's save dialog without the GVfs daemons and their volume monitors.
                 "GIO_USE_VFS": "local", "GIO_USE_VOLUME_MONITOR": "unix"})
    os.environ.update(base)

    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    # A host that has ended may linger in the registry a moment: asking it must not take long.
    Atspi.set_timeout(3000, 15000)

    def xdotool(*args):
        subprocess.run(["xdotool"] + list(args), env=base, timeout=20, check=False)

    def walk(node, out, depth=0):
        # Table cells are left out: the list's thousand rows are read through its table.
        try:
            out.append(node)
            if node.get_role_name() == "table" or depth > 40:
                return out
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is not None:
                    walk(child, out, depth + 1)
        except gi.repository.GLib.Error:
            pass
        return out

    def find_frame(title, timeout=60, host=None):
        """The showing window named title, None when there is none within timeout or host has ended."""
        end = time.time() + timeout
        while time.time() < end and (host is None or host.poll() is None):
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                try:
                    app = desktop.get_child_at_index(i)
                    if app is None or app.get_name() != "horlix-host":
                        continue
                    for j in range(app.get_child_count()):
                        frame = app.get_child_at_index(j)
                        if frame is not None and frame.get_name() == title and \
                                frame.get_state_set().contains(Atspi.StateType.SHOWING):
                            return frame
                except gi.repository.GLib.Error:
                    pass
            time.sleep(0.2)
        return None

    def shot(name):
        os.makedirs(os.path.join(BUILD, "artifacts", "desktop"), exist_ok=True)
        path = os.path.join(BUILD, "artifacts", "desktop", name + ".png")
        time.sleep(0.5)
        subprocess.run(["import", "-display", display, "-window", "root", path], env=base, timeout=20, check=False)

    ROWS = [
        # locale, menu, command, window title, the count line, the "first items" line, Save, Close,
        # the save dialog's Cancel, the saved list's heading, OLD as the list shows it (the locale's
        # short date and medium time, as the menu's dates come: ICU, no C library locale)
        ("en_US.UTF-8", "Touch", "Touch...", "Horlix: Preview", "Preview: 1,204 items would change.",
         "The first 1,000 items are shown.", "Save List…", "Close", "Cancel",
         "Created (now)\tCreated (new)\tModified (now)\tModified (new)\tItem", "9/9/01, 1:46:40\u202fAM"),
        ("de_DE.UTF-8", "Zeitstempel", "Zeitstempel ändern...", "Horlix: Vorschau",
         "Vorschau: 1.204 Objekte würden geändert.", "Die ersten 1.000 Objekte werden gezeigt.", "Liste sichern …",
         "Schließen", "Abbrechen", "Erstellt (jetzt)\tErstellt (neu)\tGeändert (jetzt)\tGeändert (neu)\tObjekt",
         "09.09.01, 01:46:40"),
        ("fr_FR.UTF-8", "Horodatage", "Modifier l’horodatage...", "Horlix: Aperçu",
         "Aperçu : 1\u202f204 éléments seraient modifiés.", "Les 1\u202f000 premiers éléments sont affichés.",
         "Enregistrer la liste…", "Fermer", "Annuler",
         "Créé (actuel)\tCréé (nouveau)\tModifié (actuel)\tModifié (nouveau)\tÉlément", "09/09/2001 01:46:40"),
    ]
    for locale, menu, command, title, count, first, save, close, cancel, heading, old in ROWS:
        row = locale + ": "
        tree = os.path.join(tmp, "tree-" + locale)
        items = make_tree(tree)
        before = snapshot(items)
        env = dict(base, LC_ALL=locale)
        host = start([os.path.join(BUILD, "horlix-host"), "--driver", "desktop", "--dry-run", "--plugins",
                      os.path.join(BUILD, "Horlix.plugin"), "--choose", menu, "--choose", command,
                      "--report", os.path.join(tmp, "report-%s.jsonl" % locale), tree], env=env,
                     log="host-%s.err" % locale)
        dialog = find_frame(menu, host=host)
        check(dialog is not None, row + "no dialog %r (host %s): %s" % (menu, host.poll(),
                                                                      session.what_it_said("host-%s.err" % locale)))
        if dialog is None:
            continue
        time.sleep(0.5)
        xdotool("key", "Return")
        frame = find_frame(title)
        check(frame is not None, row + "no window %r" % title)
        if frame is None:
            continue
        nodes = walk(frame, [])
        labels = [n.get_name() for n in nodes if n.get_role_name() == "label"]
        check(count in labels and first in labels, row + "labels %r" % labels)
        tables = [n for n in nodes if n.get_role_name() == "table"]
        check(len(tables) == 1, row + "%d tables" % len(tables))
        if tables:
            table = tables[0].get_table_iface()
            rows = table.get_n_rows()
            check(rows == 1000, row + "%d rows listed" % rows)
            shown = [table.get_accessible_at(i, 0).get_name() for i in range(3)]
            check(all(s in items for s in shown), row + "first rows %r" % shown)
            when = table.get_accessible_at(1, 3).get_name()
            check(when == old, row + "the modification date now: %r, not %r" % (when, old))
        shot("preview-window-" + locale.split(".")[0])
        buttons = {n.get_name(): n for n in nodes if n.get_role_name() == "push button"}
        check(save in buttons and close in buttons, row + "buttons %r" % list(buttons))
        if save not in buttons:
            continue
        buttons[save].get_action_iface().do_action(0)
        chooser = find_frame(save, 30)
        check(chooser is not None, row + "no save dialog")
        saved = os.path.join(tmp, "saved-%s.tsv" % locale)
        if chooser is not None:
            time.sleep(0.8)
            shot("preview-save-" + locale.split(".")[0])
            names = [n.get_name() for n in walk(chooser, []) if n.get_role_name() == "push button"]
            check(cancel in names, row + "the save dialog's buttons %r" % names)
            xdotool("key", "ctrl+a")
            xdotool("type", "--delay", "20", saved)
            xdotool("key", "Return")
            end = time.time() + 20
            while time.time() < end and not (os.path.exists(saved) and find_frame(save, 0.1) is None):
                time.sleep(0.2)
        lines = open(saved, encoding="utf-8").read().split("\n") if os.path.exists(saved) else []
        check(lines[:1] == [heading], row + "heading %r" % lines[:1])
        listed = sorted(line.split("\t")[-1] for line in lines[1:] if line)
        check(listed == sorted(items), row + "the saved list holds %d items, the tree %d" % (len(listed), len(items)))
        # The saved list keeps dates a program reads alike in every language.
        check(all(line.split("\t")[2] == "2001-09-09 01:46:40" for line in lines[1:] if line),
              row + "a saved row's modification date now is not the tree's")
        check(os.stat(saved).st_mode & 0o777 == 0o600 if os.path.exists(saved) else False, row + "saved list not private")
        if close in buttons:
            buttons[close].get_action_iface().do_action(0)
        try:
            check(host.wait(30) == 0, row + "the host's exit status")
        except subprocess.TimeoutExpired:
            check(False, row + "the host did not end after Close")
        check(snapshot(items) == before, row + "the preview changed dates on disk")
        print(row + "window %r, %r, saved %d rows" % (title, count, len(listed)), flush=True)
    # Names a list cannot show as they are: the window shows them escaped as the terminal does,
    # and the saved list's escapes read back to every path.
    def unescaped(field):
        out, i, raw = bytearray(), 0, field.encode("utf-8", "surrogateescape")
        while i < len(raw):
            if raw[i:i + 1] == b"\\" and i + 1 < len(raw):
                c = raw[i + 1:i + 2]
                if c == b"x":
                    out.append(int(raw[i + 2:i + 4], 16))
                    i += 4
                    continue
                out += {b"t": b"\t", b"n": b"\n", b"r": b"\r"}.get(c, c)
                i += 2
                continue
            out += raw[i:i + 1]
            i += 1
        return os.fsdecode(bytes(out))

    odd = os.path.join(tmp, "odd")
    os.makedirs(odd)
    # name: as the window shows it
    NAMES = {"tab\there": "tab\\there", "line\nfeed": "line\\nfeed", "back\\slash": "back\\slash",
             "caf\udce9": "caf\\xE9", "back\\n and\ttab": "back\\\\n and\\ttab"}
    oddItems = [odd]
    for name in NAMES:
        path = os.path.join(odd, name)
        open(path, "w").close()
        oddItems.append(path)
    for path in oddItems:
        os.utime(path, (OLD, OLD), follow_symlinks=False)
    row = "odd names: "
    host = start([os.path.join(BUILD, "horlix-host"), "--driver", "desktop", "--dry-run", "--plugins",
                  os.path.join(BUILD, "Horlix.plugin"), "--choose", "Touch", "--choose", "Touch...",
                  "--report", os.path.join(tmp, "report-odd.jsonl"), odd], env=dict(base, LC_ALL="en_US.UTF-8"),
                 log="host-odd.err")
    dialog = find_frame("Touch", host=host)
    check(dialog is not None, row + "no dialog (host %s): %s" % (host.poll(), session.what_it_said("host-odd.err")))
    time.sleep(0.5)
    xdotool("key", "Return")
    frame = find_frame("Horlix: Preview") if dialog is not None else None
    check(frame is not None, row + "no preview window")
    if frame is not None:
        nodes = walk(frame, [])
        tables = [n for n in nodes if n.get_role_name() == "table"]
        if tables:
            table = tables[0].get_table_iface()
            shown = sorted(table.get_accessible_at(i, 0).get_name() for i in range(table.get_n_rows()))
            expected = sorted([odd] + [os.path.join(odd, v) for v in NAMES.values()])
            check(shown == expected, row + "the window shows %r, not %r" % (shown, expected))
        shot("preview-window-odd-names")
        buttons = {n.get_name(): n for n in nodes if n.get_role_name() == "push button"}
        saved = os.path.join(tmp, "saved-odd.tsv")
        if "Save List…" in buttons:
            buttons["Save List…"].get_action_iface().do_action(0)
            chooser = find_frame("Save List…", 30)
            if chooser is not None:
                time.sleep(0.8)
                xdotool("key", "ctrl+a")
                xdotool("type", "--delay", "20", saved)
                xdotool("key", "Return")
                end = time.time() + 20
                while time.time() < end and not (os.path.exists(saved) and find_frame("Save List…", 0.1) is None):
                    time.sleep(0.2)
        lines = open(saved, encoding="utf-8").read().split("\n")[1:] if os.path.exists(saved) else []
        read = sorted(unescaped(line.split("\t")[4]) for line in lines if line)
        check(all(line.count("\t") == 4 for line in lines if line), row + "a saved line is not five fields")
        check(read == sorted(oddItems), row + "the saved list reads back as %r, not %r" % (read, sorted(oddItems)))
        if "Close" in buttons:
            buttons["Close"].get_action_iface().do_action(0)
        try:
            check(host.wait(30) == 0, row + "the host's exit status")
        except subprocess.TimeoutExpired:
            check(False, row + "the host did not end after Close")
        print(row + "shown and saved %d rows" % len(read), flush=True)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        sys.exit(1)
    print("all passed")
finally:
    stop_all()
