// A D-Bus session bus of the test's own (dbus-daemon on a socket in a temporary folder, with a
// configuration of its own) and, on it, a notification server that records what it receives.
// Both are stopped when the object goes.
#pragma once

#include "common/TestSupport.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <string>
#include <vector>

namespace hxtest {

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    // The bus and its notification server are up.
    bool ok() const { return !address_.empty() && serverReady_; }
    const std::string &address() const { return address_; }  // for DBUS_SESSION_BUS_ADDRESS
    // Every notification received so far: id, app, icon, summary, body, actions, hints, timeout.
    std::vector<nlohmann::json> notifications() const;
    // The ids of the notifications closed by their sender (CloseNotification).
    std::vector<int> closedBySender() const;
    // A person chooses the last notification's first action (the server sends ActionInvoked,
    // then NotificationClosed).
    void chooseLastAction() const;

private:
    TempDir dir_;
    pid_t daemon_ = -1;
    pid_t server_ = -1;
    std::string address_;
    bool serverReady_ = false;
};

}  // namespace hxtest
