// The desktop driver: the menu, the dialog and the alerts as real windows (GTK 3 on X11), for
// a person at a Linux desktop. The toolbox model stays the one source of truth: the windows
// show what the model reports and turn a person's input into the model's user actions.
//
// Its code is a module of its own (desktop/), loaded on first use: a run with another driver
// does not load GTK and the many libraries it needs.
#pragma once

#include "HostMenu.h"
#include "HostProgress.h"

#include <HorlixPlatform/Platform.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hxhost {

// What a list window shows, its texts already in the person's language (the module has no
// texts of its own).
struct ListWindow {
    std::string title;
    std::vector<std::string> notes;    // lines above the list
    std::vector<std::string> columns;  // headings; every row has as many cells
    std::vector<std::vector<std::string>> rows;
    std::string closeLabel;
    std::string saveLabel;             // empty: no Save button
    std::string cancelLabel;           // the save dialog's Cancel
    std::string saveFailed;
    std::function<bool(const std::string &path, int *err)> save;
};

// A command's progress shows in a window of its own, with a Stop button that the next keyboard
// poll answers as Escape held; its result, when worth it, in a desktop notification.
class DesktopDriver : public hx::UIDriver, public ProgressView {
public:
    const char *name() const override { return "desktop"; }
    // Pops the menu up at the pointer and waits for the person: true with the chosen
    // command's titles and ID, false when the menu was dismissed.
    virtual bool chooseFromMenu(const std::vector<MenuItem> &menu, MenuEntry *choice) = 0;
    // A list window (a preview's items, undo's result) until the person closes it.
    virtual void showList(const ListWindow &list) = 0;
    // A command's result in a desktop notification with an Undo button, waited for while the
    // notification is up, at most seconds: true when the person chose Undo. shown is called
    // once, with "" when the notification is up, else with why not.
    virtual bool offerUndo(const std::string &summary, const std::string &body, const std::string &undoLabel,
                           int seconds, const std::function<void(const std::string &problem)> &shown) = 0;
};

// Whether $DISPLAY names an X display that can be opened now; false when the module cannot be
// loaded.
bool DesktopDisplayAvailable();
// A new desktop driver; nullptr, with the reason in *error, when the module cannot be loaded.
std::unique_ptr<DesktopDriver> NewDesktopDriver(std::string *error);

}  // namespace hxhost
