#include "HostReportingDriver.h"

#include "HostProgress.h"
#include "HostReport.h"

#include <HorlixPlatform/Toolbox.h>

namespace hxhost {

// The window's controls as a script writer needs them: IDs, kinds, values, enabling.
static Json controlsJson(WindowRef window)
{
    Json list = Json::array();
    for (const hx::ControlInfo &c : hx::ListControls(window)) {
        Json j = Json::object();
        j["kind"] = hx::ControlKindName(c.kind);
        if (c.id.signature != 0) {
            j["signature"] = FourCCText(c.id.signature);
            j["id"] = c.id.id;
        }
        if (!c.title.empty())
            j["title"] = c.title;
        j["value"] = c.value;
        j["enabled"] = c.enabled;
        if (!c.clockText.empty())
            j["text"] = c.clockText;
        list.push_back(j);
    }
    return list;
}

void ReportingDriver::getKeys(UInt8 keys[16])
{
    ++polls_;
    inner_->getKeys(keys);
    TheProgress().polled(keys);
}

DialogItemIndex ReportingDriver::runAlert(const hx::AlertRequest &alert)
{
    TheProgress().pause();
    DialogItemIndex hit = inner_->runAlert(alert);
    TheProgress().resume(false);
    return hit;
}

OSStatus ReportingDriver::runModalLoop(WindowRef window)
{
    hx::WindowInfo info;
    Json begin = Json::object();
    if (hx::GetWindowInfo(window, &info)) {
        begin["window"] = info.name;
        begin["title"] = info.title;
    }
    begin["driver"] = inner_->name();
    begin["controls"] = controlsJson(window);
    TheReport().emit("dialog", begin);
    TheProgress().pause();
    OSStatus status = inner_->runModalLoop(window);
    TheProgress().resume(true);
    Json end = StatusFields(status);
    end["driver"] = inner_->name();
    end["controls"] = controlsJson(window);
    if (status == eventLoopTimedOutErr && std::string(inner_->name()) == "scripted")
        end["message"] = "the script ran out of actions before the dialog was closed";
    TheReport().emit("dialog-end", end);
    return status;
}

}  // namespace hxhost
