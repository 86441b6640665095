// Wraps the active UI driver to report how each modal loop ended, to let the command's progress
// know of its polls, dialogs and alerts, to tell the host's watch when a person is being asked,
// and to stop the walk once the host has gone.
#pragma once

#include <HorlixPlatform/Platform.h>

namespace hxhost {

class ReportingDriver : public hx::UIDriver {
public:
    explicit ReportingDriver(hx::UIDriver *inner) : inner_(inner) {}
    const char *name() const override { return inner_->name(); }
    void beep() override { inner_->beep(); }
    // Once the host has gone nobody is asked: the default button answers.
    DialogItemIndex runAlert(const hx::AlertRequest &alert) override;
    // Once the host has gone, Escape is held at every poll.
    void getKeys(UInt8 keys[16]) override;
    OSStatus runModalLoop(WindowRef window) override;
    int polls() const { return polls_; }
    // True when the driver is worked by a person (terminal, desktop), not by a script.
    bool asksAPerson() const;

private:
    hx::UIDriver *inner_;
    int polls_ = 0;
};

}  // namespace hxhost
