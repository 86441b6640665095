"""A file manager with Horlix's native menu module, worked as a person works it: what the Thunar
and GNOME Files tests share.

A real file manager on an X server of its own (Xvfb), with a private D-Bus session and a home of
its own, loads the module from an install into a scratch prefix. Both load extensions from their
system folder only, so a test runs in mount and PID namespaces of its own: the folder is bound
over by a copy that also holds the module, for this test's processes alone, and every process the
test started ends with it. The file's context menu is opened with a right-click (xdotool), the
native items are found through AT-SPI, chosen by clicking them, the host's dialog is answered by
clicking OK, and the dates on disk show what happened.

Each file manager's test gives a Session subclass (how to start it, find a file's item, open its
context menu and the Touch submenu) and runs the cases below with main().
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

OLD = 978307200  # 2001-01-01 00:00:00 UTC
SKIP = 77
pyatspi = None  # imported on the namespace's side only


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
    """Xvfb, a D-Bus session and the file manager, all inside this process's namespaces."""
    name = None          # the file manager's short name: screenshots, logs
    title = None         # its name to a person
    command = None       # its program
    app_name = None      # its application's name to AT-SPI
    touch_role = None    # AT-SPI's role for the "Touch" item that holds the submenu
    left_to_other_tests = ()  # cases not run here (HX_CASES runs them still)
    broken_hosts_left_out = ()  # rows of the broken hosts' case not run here

    def __init__(self, tmp, build):
        self.tmp = tmp
        self.build = build
        self.prefix = os.path.join(tmp, "prefix")
        self.home = os.path.join(tmp, "home")
        self.files = os.path.join(tmp, "files")
        self.shots = os.path.join(build, "artifacts", self.name)
        os.makedirs(self.shots, exist_ok=True)
        self.fm = None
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
            "LANG": os.environ.get("HX_LANG", "C.UTF-8"),
            "GIO_USE_VFS": "local",
            "GIO_USE_VOLUME_MONITOR": "unix",
        })

    def prepare_home(self):
        """The file manager's own settings in the test's home."""

    def start(self):
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(self.home)
        os.makedirs(self.files)
        for name in ("a.txt", "b.txt"):
            with open(os.path.join(self.files, name), "w") as f:
                f.write(name)
        self.prepare_home()
        self.home_before_install = self.home_tree()
        read_fd, write_fd = os.pipe()
        # -noreset: else the server starts afresh whenever its last client leaves, refusing whoever
        # comes meanwhile.
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.env["DISPLAY"] = ":" + f.readline().strip()
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address"], env=self.env,
                             capture_output=True, text=True, timeout=20, check=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = out.stdout.strip()
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        self.integrate("install")
        self.made_by_install = self.home_tree() - self.home_before_install

    def integrate(self, command):
        subprocess.run([os.path.join(self.prefix, "bin/horlix-integrate"), command], env=self.env,
                       check=True, timeout=30, stdout=subprocess.DEVNULL)

    def home_tree(self):
        """Every file, folder and link under the home, relative to it."""
        out = set()
        for root, dirs, files in os.walk(self.home):
            for n in dirs + files:
                out.add(os.path.relpath(os.path.join(root, n), self.home))
        return out

    def start_fm(self, timeout_ms):
        self.stop_fm()
        self.timeout_ms = timeout_ms
        env = dict(self.env)
        if timeout_ms:
            env["HORLIX_MENU_TIMEOUT_MS"] = str(timeout_ms)
        self.log = open(os.path.join(self.tmp, self.name + ".log"), "a")
        self.fm = subprocess.Popen([self.command, self.files], env=env, stdout=self.log, stderr=self.log)
        self.wait_for_window()
        wait_until(self.title + "'s file list", lambda: self.file_item("a.txt"), 20)

    def wait_for_window(self):
        """Until the file manager's window shows (its accessibles come later)."""

    def log_text(self):
        with open(os.path.join(self.tmp, self.name + ".log"), errors="replace") as f:
            return f.read()

    def stop_fm(self):
        if self.fm:
            self.fm.terminate()
            try:
                self.fm.wait(10)
            except subprocess.TimeoutExpired:
                self.fm.kill()
                self.fm.wait()
            self.fm = None

    def xdotool(self, *args):
        if os.environ.get("HX_TRACE"):
            print("    %s xdotool %s" % (time.strftime("%H:%M:%S"), " ".join(args)))
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30).stdout

    def screenshot(self, name):
        subprocess.run(["import", "-window", "root", os.path.join(self.shots, "%s-%s.png" % (self.name, name))],
                       env=self.env, timeout=30, stderr=subprocess.DEVNULL)

    # AT-SPI
    def app(self, name):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == name:
                return a
        return None

    def fm_app(self):
        return self.app(self.app_name)

    def find_all(self, root, role, name=None, prefix=None, first=False):
        found = []

        def walk(a, depth):
            if a is None or depth > 40 or (first and found):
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
    def extents(a):
        e = a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def centre(self, a):
        """Where a is on the screen."""
        x, y, w, h = self.extents(a)
        return x + w // 2, y + h // 2

    def click(self, a, button="1"):
        x, y = self.centre(a)
        self.xdotool("mousemove", str(x), str(y))
        time.sleep(0.2)
        self.xdotool("click", button)

    def host_button(self, label):
        host = self.app("horlix-host")
        return self.find(host, "push button", label) if host else None

    def cases(self):
        return [c for c in CASES if c.__name__ not in self.left_to_other_tests]

    # What differs between file managers
    def file_item(self, name):
        """The file's item in the file list."""
        raise NotImplementedError

    def menu_item(self, name=None, prefix=None, role="menu item"):
        """An item of the open context menu."""
        raise NotImplementedError

    def touch_item(self):
        return self.menu_item("Touch", role=self.touch_role)

    def touch_submenu(self):
        """Opens the native "Touch" item's submenu; the item and the submenu's items."""
        raise NotImplementedError

    # The person's steps
    def select(self, name, extend=False):
        """Clicks the file (with Ctrl to add it to the selection); its item."""
        item = wait_until(name + "'s item", lambda: self.file_item(name), 10)
        if extend:
            self.xdotool("keydown", "ctrl")
            self.click(item)
            self.xdotool("keyup", "ctrl")
        else:
            self.click(item)
        return item

    def context_menu(self, name, extend=False, settle=0.0):
        """Selects the file and right-clicks it; the menu's Properties item. settle: seconds to
        leave the file manager alone first, so that an AT-SPI call of ours does not wait on it while
        it waits on the host (libatspi then gives up on the application for many seconds)."""
        item = self.select(name, extend)
        time.sleep(0.3 + settle)
        self.click(item, "3")
        time.sleep(settle)
        return wait_until("the context menu", lambda: self.menu_item(prefix="Properties"), 15)

    def close_menu(self):
        # A submenu of a GTK 3 menu closes first, then the menu.
        for _ in range(3):
            self.xdotool("key", "Escape")
            try:
                wait_until("the menu to close", lambda: not self.menu_item(prefix="Properties"), 1)
                return
            except AssertionError:
                pass
        raise AssertionError("the menu did not close")

    def answer_dialog_ok(self):
        ok = wait_until("the dialog's OK button", lambda: self.host_button("OK"), 30)
        self.screenshot("dialog")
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
    wait_until('the native "Touch" item', s.touch_item, 5)
    s.screenshot("menu")
    touch, items = s.touch_submenu()
    s.screenshot("menu-one-file")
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
    s.select("a.txt")
    time.sleep(0.3)
    s.context_menu("b.txt", extend=True)
    touch, items = s.touch_submenu()
    s.screenshot("menu-two-files")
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
    assert s.touch_item(), "Touch offered"
    assert not s.menu_item("Undo Last Touch"), "nothing to undo yet"
    touch, items = s.touch_submenu()
    before = time.time()
    s.click(items[0])
    s.answer_dialog_ok()
    wait_until("a.txt's new modification date", lambda: s.mtime("a.txt") >= before - 1, 30)
    wait_until("the touch's host to end", lambda: not s.app("horlix-host"), 30)
    s.context_menu("a.txt")
    undo = wait_until('"Undo Last Touch"', lambda: s.menu_item("Undo Last Touch"), 10)
    s.screenshot("menu-undo")
    s.click(undo)
    close = wait_until("the undo window's Close button", lambda: s.host_button("Close"), 30)
    told = s.find(s.app("horlix-host"), "label", prefix="Undo: ")
    assert told and told.name == "Undo: 1 item restored.", told and told.name
    s.screenshot("undo-window")
    s.click(close)
    wait_until("a.txt's date from before the touch", lambda: s.mtime("a.txt") == OLD, 30)
    wait_until("the undo's host to end", lambda: not s.app("horlix-host"), 30)
    s.context_menu("a.txt")
    assert s.touch_item(), "Touch offered"
    assert not s.menu_item("Undo Last Touch"), "undone: nothing left to undo"
    s.close_menu()


def case_broken_hosts(s):
    # The module's own bound (no $HORLIX_MENU_TIMEOUT_MS) for a host that hangs, fails or talks nonsense.
    if s.timeout_ms is not None:
        s.start_fm(None)
    # settle: a host that does not end keeps the file manager waiting for the module's bound.
    rows = [("hangs", 1.5, "#!/bin/sh\nexec sleep 60\n"),
            ("fails", 0.0, "#!/bin/sh\necho 'horlix-host: error' >&2\nexit 3\n"),
            ("answers nonsense", 1.5, "#!/bin/sh\necho 'not json' >&3\necho '{\"event\":\"menu\",\"items\":7}' >&3\n"
                                      "exec sleep 60\n")]
    # Each row selects another file than the last: Files asks its menu providers when the
    # selection changes. The module's line in the file manager's log shows the host was asked.
    names = ["b.txt", "a.txt"]
    rows = [r for r in rows if r[0] not in s.broken_hosts_left_out]
    for i, (what, settle, script) in enumerate(rows):
        s.replace_host(script)
        refused = s.log_text().count("horlix: no menu items")
        s.context_menu(names[i % 2], settle=settle)
        assert not s.touch_item(), "row %d (%s): Touch shown" % (i, what)
        wait_until("row %d (%s): the module's line" % (i, what),
                   lambda: s.log_text().count("horlix: no menu items") > refused, 5)
        print("  host that %s: %s's menu shown without Horlix's items" % (what, s.title))
        if i == 0:
            s.screenshot("menu-host-hangs")
        s.close_menu()
    # The file manager still works, and once the host works again, so do Horlix's items.
    os.replace(os.path.join(s.prefix, "bin/horlix-host.real"), os.path.join(s.prefix, "bin/horlix-host"))
    s.context_menu(names[len(rows) % 2])
    assert s.touch_item(), "Touch back with a working host"
    s.close_menu()
    assert s.fm.poll() is None, "%s still runs" % s.title


CASES = [case_touch_one_file, case_set_to_one_file, case_touch_two_files, case_undo_last_touch, case_broken_hosts]


def inside(session_class, extension_dir, module, tmp, build):
    # The extension folder, for this namespace only: the file manager's own modules and ours.
    ext = os.path.join(tmp, "ext")
    os.makedirs(ext)
    for found in glob.glob(extension_dir + "/*.so"):
        if not os.path.basename(found).startswith("horlix"):
            shutil.copy(found, ext)
    os.symlink(os.path.join(tmp, "prefix", module), os.path.join(ext, os.path.basename(module)))
    subprocess.run(["mount", "--bind", ext, extension_dir], check=True)
    s = session_class(tmp, build)
    s.start()
    cases = s.cases()
    if os.environ.get("HX_CASES"):
        cases = [c for c in cases + [c for c in CASES if c not in cases]
                 if c.__name__ in os.environ["HX_CASES"].split(",")]
    failed = 0
    try:
        # Generous for a sanitizer build's host; the broken-host case uses the module's own bound.
        started = time.monotonic()
        s.start_fm(10000)
        print("%s started (%.1f s)" % (s.title, time.monotonic() - started))
        for case in cases:
            name = case.__name__[5:]
            started = time.monotonic()
            try:
                case(s)
                print("PASS: %s (%.1f s)" % (name, time.monotonic() - started))
            except Exception:
                failed += 1
                print("FAIL: " + name)
                traceback.print_exc()
                s.screenshot("failed-" + name)
                try:
                    s.xdotool("key", "Escape")
                    s.xdotool("key", "Escape")
                except Exception:
                    pass
    finally:
        s.stop_fm()
        if failed:
            with open(os.path.join(tmp, s.name + ".log")) as f:
                lines = [line.rstrip() for line in f if "horlix" in line]
            print("%s's log, Horlix's lines:\n  %s" % (s.name, "\n  ".join(lines[-20:])))
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


def main(session_class, extension_dir, module, script, doc):
    """Runs the cases on a file manager loading module (relative to the prefix) from extension_dir.
    Usage: SCRIPT BUILD_DIR (needs root for the namespaces; exits 77 to skip)."""
    global pyatspi
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        import pyatspi as atspi
        pyatspi = atspi
        # PID 1 of the namespace: its end ends every process the test started.
        return inside(session_class, extension_dir, module, sys.argv[2], sys.argv[3])
    if len(sys.argv) != 2:
        print(doc)
        return 2
    build = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        skip("needs root: %s loads extensions only from %s, bound over in a mount namespace"
             % (session_class.command, extension_dir))
    for tool in (session_class.command, "Xvfb", "xdotool", "dbus-daemon", "unshare", "import", "xwininfo"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    if not os.path.isdir(extension_dir):
        skip(extension_dir + " is not there")
    if not os.path.exists(os.path.join(build, "extensions", os.path.basename(module))):
        skip("the module %s was not built" % os.path.basename(module))
    tmp = tempfile.mkdtemp(prefix="horlix-%s-" % session_class.name)
    try:
        subprocess.run(["cmake", "--install", build, "--prefix", os.path.join(tmp, "prefix")], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        probe = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--mount-proc", "true"],
                               capture_output=True, timeout=30)
        if probe.returncode != 0:
            skip("no mount and PID namespaces here: " + probe.stderr.decode(errors="replace").strip())
        run = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--mount-proc", "--propagation", "private",
                              sys.executable, os.path.abspath(script), "--inside", tmp, build], timeout=300)
        return run.returncode
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
