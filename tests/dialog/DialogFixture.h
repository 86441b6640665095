// The built plug-in bundle, a release pool and a UI driver for tests of the dialogs.
#pragma once

#include <HorlixPlatform/Platform.h>
#include <HorlixPlatform/ScriptedDriver.h>
#include <HorlixPlatform/Toolbox.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dialog/MyModalDialog.h"
#include "support/MyCFAutoreleasePool.h"

namespace dlgtest {

// The built Horlix.plugin, made known to CFBundleGetBundleWithIdentifier; kept for the process.
inline CFBundleRef BuiltBundle()
{
    static CFBundleRef bundle = [] {
        const char *path = HORLIX_BUILD_DIR "/Horlix.plugin";
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(path), (CFIndex)std::strlen(path), true);
        CFBundleRef made = CFBundleCreate(kCFAllocatorDefault, url);
        CFRelease(url);
        return made;
    }();
    return bundle;
}

// A release pool open for the scope.
class Pool {
public:
    Pool() : pool_(MyCFAutoreleasePoolCreate()) {}
    ~Pool() { MyCFAutoreleasePoolDispose(pool_); }
    bool open() const { return pool_ != nullptr; }

private:
    MyCFAutoreleasePool *pool_;
};

// Makes the driver the active one for the scope.
class UseDriver {
public:
    explicit UseDriver(hx::UIDriver *driver) { hx::SetUIDriver(driver); }
    ~UseDriver() { hx::SetUIDriver(nullptr); }
};

// A driver whose modal loop is the test's own code, working the window through the model API.
class HandDriver : public hx::ScriptedDriver {
public:
    explicit HandDriver(std::function<OSStatus(WindowRef)> loop) : loop_(std::move(loop)) {}
    OSStatus runModalLoop(WindowRef window) override { return loop_(window); }

private:
    std::function<OSStatus(WindowRef)> loop_;
};

// A scripted driver that also keeps what the window showed when its loop began and ended.
class WatchingDriver : public hx::ScriptedDriver {
public:
    using hx::ScriptedDriver::ScriptedDriver;
    OSStatus runModalLoop(WindowRef window) override
    {
        hx::GetWindowInfo(window, &atStart);
        controlsAtStart = hx::ListControls(window);
        OSStatus status = hx::ScriptedDriver::runModalLoop(window);
        controlsAtEnd = hx::ListControls(window);
        ++loops;
        return status;
    }
    const hx::ControlInfo *at(const std::vector<hx::ControlInfo> &controls, SInt32 id) const
    {
        for (const hx::ControlInfo &c : controls) {
            if (c.id.signature == HX_FOURCC('T', 'o', 'c', 'h') && c.id.id == id)
                return &c;
        }
        return nullptr;
    }
    hx::WindowInfo atStart;
    std::vector<hx::ControlInfo> controlsAtStart, controlsAtEnd;
    int loops = 0;
};

inline ControlID TochID(SInt32 n)
{
    return ControlID{HX_FOURCC('T', 'o', 'c', 'h'), n};
}

}  // namespace dlgtest
