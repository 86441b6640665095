/*
 * Passes calls on to the wrapped driver and does the host's bookkeeping around them. Progress
 * pauses while an alert or dialog is up, the wait for a person is marked so that the host does not
 * take it for a hang, and a dialog is reported both before and after its loop.
 */
#include "HostReportingDriver.h"
#include "HostText.h"

#include "HostProgress.h"
#include "HostReport.h"
#include "HostWatch.h"

#include <HorlixPlatform/ScriptedDriver.h>
#include <HorlixPlatform/Toolbox.h>

#include <cstring>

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

bool ReportingDriver::asksAPerson() const
{
    return std::strcmp(inner_->name(), "scripted") != 0;
}

DialogItemIndex ReportingDriver::runAlert(const hx::AlertRequest &alert)
{
    if (HostGone())
        return alert.defaultButton;
    TheProgress().pause();
    DialogItemIndex hit;
    {
        // The braces end the asking as soon as the answer is in, so that the phase timeout counts
        // again for the plug-in's own work.
        AskingPerson asking(asksAPerson());
        hit = inner_->runAlert(alert);
    }
    // The command's clock is not restarted after an alert, as it is after a dialog.
    TheProgress().resume(false);
    return hit;
}

void ReportingDriver::getKeys(UInt8 keys[16])
{
    ++polls_;
    SignOfLife();
    inner_->getKeys(keys);
    // One bit per key: a code of 53 would be bit 5 of byte 6. Set before polled(), so that the
    // progress sees the key too.
    if (HostGone())
        keys[hx::kVirtualKeyEscape / 8] |= static_cast<UInt8>(1u << (hx::kVirtualKeyEscape % 8));
    TheProgress().polled(keys);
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
    OSStatus status;
    {
        AskingPerson asking(asksAPerson());
        status = inner_->runModalLoop(window);
    }
    TheProgress().resume(true);
    Json end = StatusFields(status);
    end["driver"] = inner_->name();
    // Listed again because the loop may have changed values and enabling.
    end["controls"] = controlsJson(window);
    auto *scripted = dynamic_cast<hx::ScriptedDriver *>(inner_);
    if (status == eventLoopTimedOutErr && scripted)
        end["message"] = "the script ran out of actions before the dialog was closed";
    if (scripted && !scripted->problem().empty()) {
        const hx::ScriptedDriver::Problem &p = scripted->problemParts();
        std::vector<HostMessage> args;
        for (const std::string &a : p.args)
            args.push_back(HostSays(a.c_str()));  // a control's kind is translated, a number stays
        HostMessage problem =
            HostSays("action %1: %2: %3", {std::to_string(p.action), p.what, HostSays(p.why.c_str(), args)});
        // Replaces the timeout message above, since the action that failed says more. The report
        // takes the English text; ReportScriptError gets the translated one as well.
        end["message"] = problem.english;
        ReportScriptError(problem);
    }
    TheReport().emit("dialog-end", end);
    return status;
}

}  // namespace hxhost
