#include "HostUpdates.h"

#include "HostReport.h"
#include "HostSelection.h"

#include <HorlixPlatform/Platform.h>

namespace hxhost {

UpdateItems ReadUpdateItems(const AppleEvent &event)
{
    UpdateItems items;
    OwnedDesc list;
    items.status = AEGetParamDesc(&event, keyDirectObject, typeAEList, list.get());
    if (items.status != noErr)
        return items;
    long count = 0;
    items.status = AECountItems(list.get(), &count);
    for (long i = 1; items.status == noErr && i <= count; ++i) {
        OwnedDesc alias;
        AEKeyword keyword = 0;
        OSStatus status = AEGetNthDesc(list.get(), i, typeAlias, &keyword, alias.get());
        std::string path;
        if (status == noErr) {
            Size size = AEGetDescDataSize(alias.get());
            std::vector<UInt8> data(size > 0 ? static_cast<size_t>(size) : 0);
            status = size > 0 ? OSStatus(AEGetDescData(alias.get(), data.data(), size)) : OSStatus(paramErr);
            if (status == noErr)
                ResolveAliasData(data.data(), size, &path, &status);
        }
        if (status == noErr)
            items.paths.push_back(path);
        else
            items.unresolved.push_back(status);
    }
    return items;
}

static UInt32 attribute(const AppleEvent &event, AEKeyword key)
{
    UInt32 value = 0;
    DescType type = 0;
    Size size = 0;
    if (AEGetAttributePtr(&event, key, typeType, &type, &value, sizeof value, &size) != noErr)
        return 0;
    return value;
}

static OSErr handleEvent(const AppleEvent &event)
{
    UInt32 eventClass = attribute(event, keyEventClassAttr);
    UInt32 eventID = attribute(event, keyEventIDAttr);
    Json fields = Json::object();
    fields["class"] = FourCCText(eventClass);
    fields["id"] = FourCCText(eventID);
    if (eventClass != kAEFinderSuite || eventID != kAESync) {
        fields["handled"] = false;
        TheReport().emit("apple-event", fields);
        return errAEEventNotHandled;
    }
    UpdateItems items = ReadUpdateItems(event);
    fields["paths"] = items.paths;
    if (items.status != noErr)
        fields["directObjectStatus"] = items.status;
    if (!items.unresolved.empty())
        fields["unresolved"] = items.unresolved;
    TheReport().emit("update", fields);
    return static_cast<OSErr>(items.status);
}

ProcessSerialNumber RegisterAsFileManager()
{
    return hx::RegisterProcess(HX_FOURCC('F', 'N', 'D', 'R'), HX_FOURCC('M', 'A', 'C', 'S'), "horlix-host", handleEvent);
}

}  // namespace hxhost
