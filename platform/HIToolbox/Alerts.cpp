// Standard alerts: built from CF strings, shown by the active UI driver, recorded in the journal.
#include "HIToolbox/ToolboxInternal.h"

#include "CoreFoundation/CFRuntime.h"

namespace hx::tb {
namespace {

struct Alert {
    uint32_t tag = kAlertTag;
    AlertRequest request;
};

Registry<Alert> &Alerts()
{
    static Registry<Alert> alerts;
    return alerts;
}

// A button's text: the standard text for the default constant, else the string itself.
std::string ButtonText(CFStringRef text, const char *standard)
{
    if (text == reinterpret_cast<CFStringRef>(static_cast<intptr_t>(kAlertDefaultOKText)))
        return standard;
    return hx::cf::toUTF8(text);
}

bool IsString(CFStringRef text)
{
    return text != nullptr && hx::cf::checked(text, hx::cf::kTypeString) != nullptr;
}

}  // namespace
}  // namespace hx::tb

using namespace hx::tb;

extern "C" {

HX_EXPORT OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamRec *param, UInt32 version)
{
    if (param == nullptr || version != kStdCFStringAlertVersionOne)
        return paramErr;
    *param = AlertStdCFStringAlertParamRec{};
    param->version = kStdCFStringAlertVersionOne;
    param->movable = false;
    param->helpButton = false;
    param->defaultText = reinterpret_cast<CFStringRef>(static_cast<intptr_t>(kAlertDefaultOKText));
    param->cancelText = nullptr;
    param->otherText = nullptr;
    param->defaultButton = kAlertStdAlertOKButton;
    param->cancelButton = 0;
    param->position = kWindowDefaultPosition;
    param->flags = 0;
    return noErr;
}

HX_EXPORT OSStatus CreateStandardAlert(AlertType alertType, CFStringRef error, CFStringRef explanation,
                                       const AlertStdCFStringAlertParamRec *param, DialogRef *outAlert)
{
    if (outAlert == nullptr || !IsString(error) || (explanation != nullptr && !IsString(explanation)))
        return paramErr;
    if (alertType < kAlertStopAlert || alertType > kAlertPlainAlert)
        return paramErr;
    AlertStdCFStringAlertParamRec defaults;
    if (param == nullptr) {
        GetStandardAlertDefaultParams(&defaults, kStdCFStringAlertVersionOne);
        param = &defaults;
    }
    // A texts' pointer is either a default constant or a live string; anything else is refused.
    auto acceptable = [](CFStringRef text) {
        return text == nullptr || text == reinterpret_cast<CFStringRef>(static_cast<intptr_t>(-1)) ||
               IsString(text);
    };
    if (!acceptable(param->defaultText) || !acceptable(param->cancelText) || !acceptable(param->otherText))
        return paramErr;
    try {
        auto alert = std::make_unique<Alert>();
        hx::AlertRequest &request = alert->request;
        request.type = alertType;
        request.message = hx::cf::toUTF8(error);
        request.explanation = explanation != nullptr ? hx::cf::toUTF8(explanation) : std::string();
        // An alert always has a way out: no default text still gives the standard OK button.
        request.buttons.push_back(param->defaultText != nullptr ? ButtonText(param->defaultText, "OK") : "OK");
        if (param->cancelText != nullptr)
            request.buttons.push_back(ButtonText(param->cancelText, "Cancel"));
        if (param->otherText != nullptr)
            request.buttons.push_back(ButtonText(param->otherText, "Don't Save"));
        request.defaultButton = param->defaultButton;
        request.cancelButton = param->cancelButton;
        request.movable = param->movable;
        Alerts().add(alert.get());
        *outAlert = reinterpret_cast<DialogRef>(alert.release());
        return noErr;
    } catch (...) {
        *outAlert = nullptr;
        return memFullErr;
    }
}

HX_EXPORT OSStatus RunStandardAlert(DialogRef inAlert, ModalFilterUPP filterProc, DialogItemIndex *outItemHit)
{
    (void)filterProc;  // no event reaches a filter here: the driver answers the alert as a whole
    Alert *alert = Alerts().find(inAlert, kAlertTag);
    if (alert == nullptr)
        return paramErr;
    OSStatus status = noErr;
    try {
        DialogItemIndex hit = hx::CurrentUIDriver()->runAlert(alert->request);
        hx::JournalEntry entry{};
        entry.kind = hx::JournalEntry::Kind::Alert;
        entry.alert = alert->request;
        entry.buttonHit = hit;
        Record(entry);
        if (outItemHit != nullptr)
            *outItemHit = hit;
    } catch (...) {
        status = eventInternalErr;
    }
    Alerts().remove(alert);
    alert->tag = 0;
    delete alert;
    return status;
}

}  // extern "C"
