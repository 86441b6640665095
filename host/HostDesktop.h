// The desktop driver: the menu, the dialog and the alerts as real windows (GTK 3 on X11), for
// a person at a Linux desktop. The toolbox model stays the one source of truth: the windows
// show what the model reports and turn a person's input into the model's user actions.
#pragma once

#include "HostMenu.h"

#include <HorlixPlatform/Platform.h>

#include <string>
#include <vector>

namespace hxhost {

class DesktopDriver : public hx::UIDriver {
public:
    // Whether $DISPLAY names an X display that can be opened now. Opens and closes a
    // connection of its own, so that GTK itself starts only where the windows are shown.
    static bool DisplayAvailable();

    DesktopDriver() = default;
    ~DesktopDriver() override = default;

    const char *name() const override { return "desktop"; }
    // The display's bell.
    void beep() override;
    // A modal alert window: stop, note or caution icon, message, explanation, buttons.
    DialogItemIndex runAlert(const hx::AlertRequest &alert) override;
    // The X server's key map: Escape, period, Control (as Command) and a few more keys.
    void getKeys(UInt8 keys[16]) override;
    OSStatus runModalLoop(WindowRef window) override;

    // Pops the menu up at the pointer and waits for the person: true with the chosen
    // command's titles and ID, false when the menu was dismissed.
    bool chooseFromMenu(const std::vector<MenuItem> &menu, MenuEntry *choice);
};

// The key-map bit of a Mac virtual key code for an X keysym; -1 for keys not mapped.
int MacKeyCodeForKeysym(unsigned long keysym);

}  // namespace hxhost
