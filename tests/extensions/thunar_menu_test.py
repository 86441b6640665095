#!/usr/bin/python3
"""Thunar with Horlix's native menu module, worked as a person works it (see native_menu.py).

Usage: thunar_menu_test.py BUILD_DIR   (needs root for the namespaces; exits 77 to skip)
"""
import os
import sys
import time

import native_menu
from native_menu import wait_until


class ThunarSession(native_menu.Session):
    name = "thunar"
    title = "Thunar"
    command = "thunar"
    app_name = "thunar"
    touch_role = "menu"  # a GTK 3 menu item with a submenu

    def prepare_home(self):
        # Thunar's list view: its rows are table cells that AT-SPI names and places.
        xfconf = os.path.join(self.home, ".config/xfce4/xfconf/xfce-perchannel-xml")
        os.makedirs(xfconf)
        with open(os.path.join(xfconf, "thunar.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<channel name="thunar" version="1.0">\n'
                    '  <property name="default-view" type="string" value="ThunarDetailsView"/>\n'
                    '  <property name="last-view" type="string" value="ThunarDetailsView"/>\n'
                    '  <property name="misc-thumbnail-mode" type="string" value="THUNAR_THUMBNAIL_MODE_NEVER"/>\n'
                    '</channel>\n')

    def wait_for_window(self):
        self.xdotool("search", "--sync", "--onlyvisible", "--name", "Thunar")

    def file_item(self, name):
        return self.find(self.fm_app(), "table cell", name)

    def popups(self):
        """Thunar's pop-up windows (its menus), without the main window's large tree. Only what is
        showing is searched: asking a hidden menu for its items makes Thunar build it, which asks
        the menu providers again."""
        app = self.fm_app()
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

    def touch_submenu(self):
        # A menu item with a submenu is a "menu" to AT-SPI; its items are its children.
        touch = wait_until('the native "Touch" item', self.touch_item, 5)
        x, y = self.centre(touch)
        self.xdotool("mousemove", str(x), str(y))
        wait_until('"Touch..."', lambda: self.menu_item("Touch..."), 10)
        time.sleep(0.3)
        return touch, self.find_all(touch, "menu item")


if __name__ == "__main__":
    sys.exit(native_menu.main(ThunarSession, "/usr/lib/x86_64-linux-gnu/thunarx-3", "lib/horlix/thunarx-3/horlix-thunar.so",
                              __file__, __doc__))
