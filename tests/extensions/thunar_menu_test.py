#!/usr/bin/python3
"""Thunar with Horlix's native menu module, worked as a person works it.

A real Thunar on an X server of its own (Xvfb), with a private D-Bus session and a home of its
own, loads the module from an install into a scratch prefix. Thunar loads extensions from its
system folder only, so the test runs in mount and PID namespaces of its own: the folder is
bound over by a copy that also holds the module, for this test's processes alone, and every
process the test started ends with it. The file's context menu is opened with a right-click
(xdotool), the native items are found through AT-SPI, chosen by clicking them, the host's
dialog is answered by clicking OK, and the dates on disk show what happened.

Usage: thunar_menu_test.py BUILD_DIR   (needs root for the namespaces; exits 77 to skip)
"""
import datetime
import glob
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

THUNARX_DIR = "/usr/lib/x86_64-linux-gnu/thunarx-3"
OLD = 978307200  # 2001-01-01 00:00:00 UTC
SKIP = 77


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def wait_until(what, predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out after %ss waiting for %s" % (seconds, what))


class Session:
    """Xvfb, a D-Bus session and Thunar, all inside this process's namespaces."""

    def __init__(self, tmp, build):
        self.tmp = tmp
        self.build = build
        self.prefix = os.path.join(tmp, "prefix")
        self.home = os.path.join(tmp, "home")
        self.files = os.path.join(tmp, "files")
        self.shots = os.path.join(build, "artifacts", "thunar")
        os.makedirs(self.shots, exist_ok=True)
        self.thunar = None
        self.env = dict(os.environ)
        for name in ("HORLIX_HOST_OPTIONS", "HORLIX_PLUGIN_PATH", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_DIRS",
                     "LANGUAGE", "LC_ALL", "LC_MESSAGES", "SESSION_MANAGER"):
            self.env.pop(name, None)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local/state"),
            "XDG_RUNTIME_DIR": os.path.join(tmp, "run"),
            "LANG": "C.UTF-8",
            "GIO_USE_VFS": "local",
            "GIO_USE_VOLUME_MONITOR": "unix",
        })

    def start(self):
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(self.home)
        os.makedirs(self.files)
        for name in ("a.txt", "b.txt"):
            with open(os.path.join(self.files, name), "w") as f:
                f.write(name)
        # Thunar's list view: its rows are table cells that AT-SPI names and places.
        xfconf = os.path.join(self.home, ".config/xfce4/xfconf/xfce-perchannel-xml")
        os.makedirs(xfconf)
        with open(os.path.join(xfconf, "thunar.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<channel name="thunar" version="1.0">\n'
                    '  <property name="default-view" type="string" value="ThunarDetailsView"/>\n'
                    '  <property name="last-view" type="string" value="ThunarDetailsView"/>\n'
                    '  <property name="misc-thumbnail-mode" type="string" value="THUNAR_THUMBNAIL_MODE_NEVER"/>\n'
                    '</channel>\n')
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.env["DISPLAY"] = ":" + f.readline().strip()
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address"], env=self.env,
                             capture_output=True, text=True, timeout=20, check=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = out.stdout.strip()
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        subprocess.run([os.path.join(self.prefix, "bin/horlix-integrate"), "install"], env=self.env,
                       check=True, timeout=30, stdout=subprocess.DEVNULL)

    def start_thunar(self, timeout_ms):
        self.stop_thunar()
        env = dict(self.env)
        if timeout_ms:
            env["HORLIX_MENU_TIMEOUT_MS"] = str(timeout_ms)
        self.log = open(os.path.join(self.tmp, "thunar.log"), "a")
        self.thunar = subprocess.Popen(["thunar", self.files], env=env, stdout=self.log, stderr=self.log)
        self.xdotool("search", "--sync", "--onlyvisible", "--name", "Thunar")
        wait_until("Thunar's file list", lambda: self.find(self.thunar_app(), "table cell", "a.txt"), 20)

    def stop_thunar(self):
        if self.thunar:
            self.thunar.terminate()
            try:
                self.thunar.wait(10)
            except subprocess.TimeoutExpired:
                self.thunar.kill()
                self.thunar.wait()
            self.thunar = None

    def xdotool(self, *args):
        if os.environ.get("HX_TRACE"):
            print("    %s xdotool %s" % (time.strftime("%H:%M:%S"), " ".join(args)))
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30).stdout

    def screenshot(self, name):
        subprocess.run(["import", "-window", "root", os.path.join(self.shots, name + ".png")], env=self.env,
                       timeout=30, stderr=subprocess.DEVNULL)

    # AT-SPI
    def app(self, name):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == name:
                return a
        return None

    def thunar_app(self):
        return self.app("thunar")

    def popups(self):
        """Thunar's pop-up windows (its menus), without the main window's large tree."""
        app = self.thunar_app()
        out = []
        for i in range(app.childCount if app else 0):
            w = app.getChildAtIndex(i)
            if w is not None and w.getRoleName() != "frame":
                out.append(w)
        return out

    def menu_item(self, name=None, prefix=None, role="menu item"):
        for w in self.popups():
            a = self.find(w, role, name, prefix)
            if a:
                return a
        return None

    def find_all(self, root, role, name=None, prefix=None, first=False):
        found = []

        # Only what is showing: asking a hidden menu for its items makes Thunar build it, which
        # asks the menu providers again.
        def walk(a, depth):
            if a is None or depth > 30 or (first and found):
                return
            try:
                if depth > 0 and not self.showing(a):
                    return
                if a.getRoleName() == role and (name is None or a.name == name) and \
                        (prefix is None or a.name.startswith(prefix)):
                    found.append(a)
                for i in range(a.childCount):
                    walk(a.getChildAtIndex(i), depth + 1)
            except Exception:  # an accessible that went away while walking
                pass

        walk(root, 0)
        return found

    def find(self, root, role, name=None, prefix=None):
        found = self.find_all(root, role, name, prefix, first=True)
        return found[0] if found else None

    @staticmethod
    def showing(a):
        return a.getState().contains(pyatspi.STATE_SHOWING)

    @staticmethod
    def centre(a):
        e = a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x + e.width // 2, e.y + e.height // 2

    def click(self, a, button="1"):
        x, y = self.centre(a)
        self.xdotool("mousemove", str(x), str(y))
        time.sleep(0.2)
        self.xdotool("click", button)

    def hover(self, a):
        x, y = self.centre(a)
        self.xdotool("mousemove", str(x), str(y))

    # The person's steps
    def context_menu(self, name, extend=False, settle=0.0):
        """Right-clicks the file's row (with Ctrl to add it to the selection); the menu's items.
        settle: seconds to leave Thunar alone first, so that an AT-SPI call of ours does not
        wait on Thunar while it waits on the host (libatspi then gives up on the application
        for many seconds)."""
        cell = wait_until(name + "'s row", lambda: self.find(self.thunar_app(), "table cell", name), 10)
        if extend:
            self.xdotool("keydown", "ctrl")
            self.click(cell)
            self.xdotool("keyup", "ctrl")
        else:
            self.click(cell)
        time.sleep(0.3 + settle)
        self.click(cell, "3")
        time.sleep(settle)
        return wait_until("the context menu", lambda: self.menu_item("Properties..."), 15)

    def close_menu(self):
        self.xdotool("key", "Escape")
        wait_until("the menu to close", lambda: not self.menu_item("Properties..."), 10)

    def touch_submenu(self):
        # A menu item with a submenu is a "menu" to AT-SPI; its items are its children.
        touch = wait_until('the native "Touch" item', lambda: self.menu_item("Touch", role="menu"), 5)
        self.hover(touch)
        wait_until('"Touch..."', lambda: self.menu_item("Touch..."), 10)
        time.sleep(0.3)
        items = self.find_all(touch, "menu item")
        return touch, items

    def answer_dialog_ok(self):
        ok = wait_until("the dialog's OK button",
                        lambda: self.find(self.app("horlix-host"), "push button", "OK") if self.app("horlix-host") else None,
                        30)
        self.screenshot("thunar-dialog")
        self.click(ok)

    def set_old(self, *names):
        for n in names:
            os.utime(os.path.join(self.files, n), (OLD, OLD))

    def mtime(self, name):
        return os.stat(os.path.join(self.files, name)).st_mtime

    def prefs(self):
        found = glob.glob(os.path.join(self.env["XDG_CONFIG_HOME"], "**/org.horlix.touch.plist"), recursive=True)
        if not found:
            return None
        path = found[0]
        try:
            with open(path, "rb") as f:
                return plistlib.load(f)
        except (OSError, plistlib.InvalidFileException, ValueError):
            return None

    def replace_host(self, script):
        host = os.path.join(self.prefix, "bin/horlix-host")
        if not os.path.exists(host + ".real"):
            os.rename(host, host + ".real")
        with open(host, "w") as f:
            f.write(script)
        os.chmod(host, 0o755)


def case_touch_one_file(s):
    s.set_old("a.txt", "b.txt")
    s.context_menu("a.txt")
    touch, items = s.touch_submenu()
    s.screenshot("thunar-menu-one-file")
    names = [a.name for a in items]
    assert len(names) == 2 and names[0] == "Touch..." and names[1].startswith("Set to "), names
    assert " -- " in names[1], names
    before = time.time()
    s.click(items[0])
    s.answer_dialog_ok()
    wait_until("a.txt's new modification date", lambda: s.mtime("a.txt") >= before - 1, 30)
    assert s.mtime("b.txt") == OLD, "b.txt was not selected"


def case_set_to_one_file(s):
    s.set_old("b.txt")
    s.context_menu("b.txt")
    touch, items = s.touch_submenu()
    set_to = [a for a in items if a.name.startswith("Set to ")]
    assert len(set_to) == 1, [a.name for a in items]
    s.click(set_to[0])
    old = datetime.datetime.fromtimestamp(OLD, datetime.timezone.utc).replace(tzinfo=None)
    prefs = wait_until("the remembered dates", lambda: (s.prefs() or {}).get("MdSpecDate v2") == old and s.prefs(), 30)
    assert "CrSpecDate v2" in prefs, prefs
    assert s.mtime("b.txt") == OLD, "Set to changes no date on disk"


def case_touch_two_files(s):
    s.set_old("a.txt", "b.txt")
    s.context_menu("a.txt")
    s.close_menu()
    s.context_menu("b.txt", extend=True)
    touch, items = s.touch_submenu()
    s.screenshot("thunar-menu-two-files")
    names = [a.name for a in items]
    assert names == ["Touch..."], "no Set to for two items: %s" % names
    before = time.time()
    s.click(items[0])
    s.answer_dialog_ok()
    wait_until("both files' new modification dates",
               lambda: s.mtime("a.txt") >= before - 1 and s.mtime("b.txt") >= before - 1, 30)


def case_undo_last_touch(s):
    # Offered beside Touch only while there is a touch to undo; choosing it puts the dates back.
    shutil.rmtree(os.path.join(s.home, ".local/state/horlix"), ignore_errors=True)
    s.set_old("a.txt")
    s.context_menu("a.txt")
    s.touch_submenu()
    assert not s.menu_item("Undo Last Touch"), "nothing to undo yet"
    touch, items = s.touch_submenu()
    before = time.time()
    s.click(items[0])
    s.answer_dialog_ok()
    wait_until("a.txt's new modification date", lambda: s.mtime("a.txt") >= before - 1, 30)
    wait_until("the touch's host to end", lambda: not s.app("horlix-host"), 30)
    s.context_menu("a.txt")
    undo = wait_until('"Undo Last Touch"', lambda: s.menu_item("Undo Last Touch"), 10)
    s.screenshot("thunar-menu-undo")
    s.click(undo)
    close = wait_until("the undo window's Close button",
                       lambda: s.find(s.app("horlix-host"), "push button", "Close") if s.app("horlix-host") else None,
                       30)
    told = s.find(s.app("horlix-host"), "label", prefix="Undo: ")
    assert told and told.name == "Undo: 1 item restored.", told and told.name
    s.screenshot("thunar-undo-window")
    s.click(close)
    wait_until("a.txt's date from before the touch", lambda: s.mtime("a.txt") == OLD, 30)
    wait_until("the undo's host to end", lambda: not s.app("horlix-host"), 30)
    s.context_menu("a.txt")
    s.touch_submenu()
    assert not s.menu_item("Undo Last Touch"), "undone: nothing left to undo"
    s.close_menu()


def case_broken_hosts(s):
    # Thunar's own bound (no $HORLIX_MENU_TIMEOUT_MS) for a host that hangs, fails or talks nonsense.
    s.start_thunar(None)
    rows = [("hangs", "#!/bin/sh\nexec sleep 60\n"),
            ("fails", "#!/bin/sh\necho 'horlix-host: error' >&2\nexit 3\n"),
            ("answers nonsense", "#!/bin/sh\necho 'not json' >&3\necho '{\"event\":\"menu\",\"items\":7}' >&3\n"
                                 "exec sleep 60\n")]
    for i, (what, script) in enumerate(rows):
        s.replace_host(script)
        s.context_menu("a.txt", settle=1.5)
        assert not s.menu_item("Touch", role="menu"), "row %d (%s): Touch shown" % (i, what)
        print("  host that %s: Thunar's menu shown without Horlix's items" % what)
        if i == 0:
            s.screenshot("thunar-menu-host-hangs")
        s.close_menu()
    # Thunar still works: the menu opens again at once.
    s.context_menu("b.txt")
    s.close_menu()
    assert s.thunar.poll() is None, "Thunar still runs"


CASES = [case_touch_one_file, case_set_to_one_file, case_touch_two_files, case_undo_last_touch, case_broken_hosts]
if os.environ.get("HX_CASES"):
    CASES = [c for c in CASES if c.__name__ in os.environ["HX_CASES"].split(",")]


def inside(tmp, build):
    # Thunar's extension folder, for this namespace only: Thunar's own modules and ours.
    ext = os.path.join(tmp, "ext")
    os.makedirs(ext)
    for module in glob.glob(THUNARX_DIR + "/*.so"):
        if not os.path.basename(module).startswith("horlix"):
            shutil.copy(module, ext)
    os.symlink(os.path.join(tmp, "prefix/lib/horlix/thunarx-3/horlix-thunar.so"), os.path.join(ext, "horlix-thunar.so"))
    subprocess.run(["mount", "--bind", ext, THUNARX_DIR], check=True)
    s = Session(tmp, build)
    s.start()
    failed = 0
    try:
        # Generous for a sanitizer build's host; the broken-host case uses the module's own bound.
        s.start_thunar(10000)
        for case in CASES:
            name = case.__name__[5:]
            try:
                case(s)
                print("PASS: " + name)
            except Exception:
                failed += 1
                print("FAIL: " + name)
                traceback.print_exc()
                s.screenshot("thunar-failed-" + name)
                try:
                    s.xdotool("key", "Escape")
                    s.xdotool("key", "Escape")
                except Exception:
                    pass
    finally:
        s.stop_thunar()
        if failed:
            with open(os.path.join(tmp, "thunar.log")) as f:
                lines = [line.rstrip() for line in f if "horlix" in line]
            print("Thunar's log, Horlix's lines:\n  " + "\n  ".join(lines[-20:]))
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        # PID 1 of the namespace: its end ends every process the test started.
        return inside(sys.argv[2], sys.argv[3])
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        skip("needs root: Thunar loads extensions only from %s, bound over in a mount namespace" % THUNARX_DIR)
    for tool in ("thunar", "Xvfb", "xdotool", "dbus-daemon", "unshare", "import"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    if not os.path.exists(os.path.join(build, "extensions/horlix-thunar.so")):
        skip("the Thunar module was not built")
    tmp = tempfile.mkdtemp(prefix="horlix-thunar-")
    try:
        subprocess.run(["cmake", "--install", build, "--prefix", os.path.join(tmp, "prefix")], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        probe = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--mount-proc", "true"],
                               capture_output=True, timeout=30)
        if probe.returncode != 0:
            skip("no mount and PID namespaces here: " + probe.stderr.decode(errors="replace").strip())
        run = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--mount-proc", "--propagation", "private",
                              sys.executable, os.path.abspath(__file__), "--inside", tmp, build], timeout=300)
        return run.returncode
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        import pyatspi  # noqa: E402  (the namespace's side only)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    sys.exit(main())
