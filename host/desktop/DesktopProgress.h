// The desktop driver's progress window, with its Stop button, and the desktop notification
// that tells a command's result. GTK must be up before either is used.
#pragma once

#include "HostProgress.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace hxhost {

class ProgressWindow {
public:
    ProgressWindow() = default;
    ~ProgressWindow() { hide(); }
    ProgressWindow(const ProgressWindow &) = delete;
    ProgressWindow &operator=(const ProgressWindow &) = delete;

    // Shows the state, making the window on first use, and lets GTK handle what came in since
    // (a click on Stop among it): the command runs on this thread, between these calls.
    void show(const ProgressState &state);
    void hide();
    // Whether Stop was clicked since the last call; clears it.
    bool takeStop();

private:
    void build(const ProgressState &state);

    GtkWidget *window_ = nullptr;
    GtkWidget *items_ = nullptr;
    GtkWidget *folder_ = nullptr;
    GtkWidget *time_ = nullptr;
    GtkWidget *stop_ = nullptr;
    bool stopClicked_ = false;  // since the last takeStop
    bool stopping_ = false;     // for this window's life
};

// Presses of a key that was already down when the window opened (the Return that pressed OK, the
// Escape that stopped a walk, repeating while held) count in it only once that key has been let
// go. Call before connecting the window's own key handlers.
void IgnoreKeysHeldAtOpen(GtkWidget *window);

// Whether the desktop tells a result: after a stop or a failure, after dates were remembered,
// and after a command that changed items and took longer than kNotifyAfterSeconds.
bool WorthNotifying(const CommandResult &result);
// Sends the result as a desktop notification (org.freedesktop.Notifications, through
// libnotify); false, with a line on standard error, when there is no session bus or the
// notification server refused it.
bool NotifyResult(const CommandResult &result);

// A result whose command can be undone: its notification, with an Undo button, is kept by a
// process of its own (horlix-host --undo-notification), so that neither this host nor the file
// manager that started it waits for the button. Returns once that process has shown the
// notification or failed to (false, with a line on standard error), at most a few seconds.
bool NotifyResultWithUndo(const CommandResult &result);

// In that process: shows the notification with an Undo button (undoLabel) and waits while it
// is up, at most seconds, then takes it down. shown is called once: with "" once it is up, else
// with why it is not. True when the person chose Undo. Without a server that shows buttons the
// notification is shown plain and nothing waits.
bool OfferUndo(const std::string &summary, const std::string &body, const std::string &undoLabel, int seconds,
               const std::function<void(const std::string &problem)> &shown);

}  // namespace hxhost
