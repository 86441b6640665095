// Wraps the active UI driver to report how each modal loop ended, and to let the command's
// progress know of its polls, dialogs and alerts.
#pragma once

#include <HorlixPlatform/Platform.h>

namespace hxhost {

class ReportingDriver : public hx::UIDriver {
public:
    explicit ReportingDriver(hx::UIDriver *inner) : inner_(inner) {}
    const char *name() const override { return inner_->name(); }
    void beep() override { inner_->beep(); }
    DialogItemIndex runAlert(const hx::AlertRequest &alert) override;
    void getKeys(UInt8 keys[16]) override;
    OSStatus runModalLoop(WindowRef window) override;
    int polls() const { return polls_; }

private:
    hx::UIDriver *inner_;
    int polls_ = 0;
};

}  // namespace hxhost
