#!/usr/bin/python3
"""GNOME Files (GTK 4) with Horlix's native menu module, worked as a person works it (see
native_menu.py).

GTK 4 on X11 tells AT-SPI every position relative to the window's own surface, and a menu is a
pop-up surface of its own: a point on the screen is the X window's place plus the position inside
it. Every accessible says it is not showing, so what is on screen is told by GTK's "visible" and,
for a menu, by its pop-up window being mapped.

Usage: nautilus_menu_test.py BUILD_DIR   (needs root for the namespaces; exits 77 to skip)
"""
import os
import re
import subprocess
import sys
import time

import native_menu
from native_menu import wait_until


class FilesSession(native_menu.Session):
    name = "nautilus"
    title = "GNOME Files"
    command = "nautilus"
    app_name = "org.gnome.Nautilus"
    touch_role = "menu item"  # a GTK 4 menu's item that opens a submenu page
    # Files' module offers undo and reads the host's answer with the code Thunar's uses, which
    # Thunar's test runs; the extension interface test checks both in Files' objects. Left out
    # here for the test's time.
    left_to_other_tests = ("case_undo_last_touch",)
    broken_hosts_left_out = ("answers nonsense",)

    def start(self):
        super().start()
        # Xvfb has no GPU: GTK's own software drawing rather than GL emulated by the CPU.
        self.env["GSK_RENDERER"] = "cairo"

    def cases(self):
        cases = super().cases()
        # Before the broken hosts, which leave a broken host behind.
        return cases[:-1] + [case_integrate_install_and_uninstall] + cases[-1:]

    def start_fm(self, timeout_ms):
        self.menu_holders = []
        self.cells = {}
        super().start_fm(timeout_ms)

    def stop_fm(self):
        super().stop_fm()
        # The next start must not hand its window to an instance still leaving the bus.
        wait_until("Files to leave the bus", lambda: not self.fm_app(), 10)

    @staticmethod
    def showing(a):
        return a.getState().contains(native_menu.pyatspi.STATE_VISIBLE)

    def windows(self):
        """Files' mapped X windows: (width, height, x, y) on the screen."""
        out = subprocess.run(["xwininfo", "-root", "-children"], env=self.env, capture_output=True, text=True,
                             timeout=10).stdout
        found = []
        for wid, w, h, x, y in re.findall(r'^\s+(0x[0-9a-f]+) "[^"]*": \("org\.gnome\.Nautilus"[^)]*\)\s+'
                                          r'(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', out, re.M):
            state = subprocess.run(["xwininfo", "-id", wid], env=self.env, capture_output=True, text=True,
                                   timeout=10).stdout
            if "IsViewable" in state:
                found.append((int(w), int(h), int(x), int(y)))
        return found

    def surface(self, a):
        """The accessible of a's own surface: its menu, or its window."""
        while a is not None and a.getRoleName() not in ("menu", "frame"):
            a = a.parent
        return a

    def origin(self, top, windows=None):
        """Where top's (0, 0) is on the screen: its X window's place inside the margin GTK leaves
        around a window for its shadow (none around a menu). None when it is not mapped."""
        tx, ty, tw, th = self.extents(top)
        fits = [(w - tw) // 2 for w, h, x, y in windows or self.windows()
                if w - tw == h - th and w >= tw and (w - tw) % 2 == 0]
        for w, h, x, y in windows or self.windows():
            if fits and w - tw == h - th == 2 * min(fits):
                return x + min(fits) - tx, y + min(fits) - ty
        return None

    def centre(self, a):
        if a.getApplication().name != self.app_name:  # the host's windows: GTK 3 knows the screen
            return super().centre(a)
        top = self.surface(a)
        origin = self.origin(top)
        assert origin, "%s's %s is not on the screen" % (a.name, top.getRoleName())
        x, y, w, h = self.extents(a)
        return origin[0] + x + w // 2, origin[1] + y + h // 2

    def file_item(self, name):
        # Found once per start: the grid keeps its cells while nothing scrolls.
        try:
            cell = self.cells.get(name)
            if cell is not None and cell.name == name and self.showing(cell):
                return cell
        except Exception:  # gone
            pass
        cell = self.find(self.fm_app(), "table cell", name)
        self.cells[name] = cell
        return cell

    def menus(self):
        """Files' open context menu: a popover menu whose pop-up window is mapped. Searching all of
        Files' accessibles takes long, and Files makes a new menu for each right-click: once the
        widget that holds them is known, only its children are asked."""
        windows = self.windows()

        def open_ones(menus):
            return [m for m in menus if self.showing(m) and self.origin(m, windows)]

        try:
            found = open_ones([c for holder in self.menu_holders for c in holder
                               if c is not None and c.name == "GtkPopoverMenu"])
        except Exception:  # a holder that went away
            found = []
        if not self.menu_holders and self.fm_app():
            # Where the holder was in the last Files started is where it is in this one.
            holder = self.at_path(self.fm_app(), self.holder_path)
            found = open_ones([c for c in holder or [] if c is not None and c.name == "GtkPopoverMenu"])
            if not found:
                found = open_ones(self.find_all(self.fm_app(), "menu", "GtkPopoverMenu"))
            for m in found:
                if m.parent not in self.menu_holders:
                    self.menu_holders.append(m.parent)
                    FilesSession.holder_path = self.path_of(m.parent)
        return found

    holder_path = None

    @staticmethod
    def path_of(a):
        path = []
        while a.parent is not None and a.getRoleName() != "application":
            path.insert(0, a.getIndexInParent())
            a = a.parent
        return path

    @staticmethod
    def at_path(a, path):
        try:
            for i in path or []:
                a = a.getChildAtIndex(i)
            return a if path else None
        except Exception:
            return None

    def menu_item(self, name=None, prefix=None, role="menu item"):
        for m in self.menus():
            a = self.find(m, role, name, prefix)
            if a:
                return a
        return None

    @staticmethod
    def page(a):
        while a is not None and a.name != "GtkStackPage":
            a = a.parent
        return a

    def touch_submenu(self):
        # The submenu slides in as the menu's next page: its first item is the way back.
        touch = wait_until('the native "Touch" item', self.touch_item, 5)
        self.click(touch)
        first = wait_until('"Touch..."', lambda: self.menu_item("Touch..."), 10)
        time.sleep(0.5)  # the slide
        items = self.find_all(self.page(first), "menu item")
        assert items and items[0].name == "Touch", [a.name for a in items]
        return touch, items[1:]


def case_integrate_install_and_uninstall(s):
    # Files loads the module here, so install did not add the Nautilus script as well: no Scripts
    # menu beside Touch. Uninstall takes out exactly what install made, Horlix's items go from
    # Files' menu and nothing takes their place; install brings them back. Files asks its menu
    # providers when the selection changes, so each menu is another file's.
    scripts = os.path.join(s.env["XDG_DATA_HOME"], "nautilus/scripts")
    assert not os.path.lexists(os.path.join(scripts, "Horlix")), "the script beside the native module"
    assert not any(p.startswith(os.path.relpath(scripts, s.home)) for p in s.made_by_install), s.made_by_install
    s.integrate("uninstall")
    # Before Files looks again: it makes its scripts folder itself when it starts.
    left = {p for p in s.made_by_install if os.path.lexists(os.path.join(s.home, p))
            and not (os.path.isdir(os.path.join(s.home, p)) and os.listdir(os.path.join(s.home, p)))}
    assert not left, "install's files left after uninstall: %s" % sorted(left)
    s.context_menu("b.txt")
    s.screenshot("menu-uninstalled")
    assert not s.touch_item() and not s.menu_item("Scripts"), "no Touch, no Scripts"
    s.close_menu()
    s.integrate("install")
    s.context_menu("a.txt")
    assert s.touch_item() and not s.menu_item("Scripts"), "installed again: Touch, and no Scripts"
    s.close_menu()


if __name__ == "__main__":
    sys.exit(native_menu.main(FilesSession, "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4",
                              "lib/horlix/nautilus/horlix-nautilus.so", __file__, __doc__))
