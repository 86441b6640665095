// Launch Services item information, from the object's own status.
#include "CarbonCore/FilesInternal.h"
#include "CoreFoundation/CFRuntime.h"

#include <Carbon/LaunchServices.h>

using namespace hx::carbon;

// The item's kind flags (a symbolic link is never a container, whatever it points at) and, when
// kLSRequestExtension is asked, its name extension (NULL when it has none; the caller releases
// it). Types and creators are 0: Linux keeps none.
OSStatus LSCopyItemInfoForRef(const FSRef *inItemRef, LSRequestedInfo inWhichInfo, LSItemInfoRecord *outItemInfo)
{
    if (!inItemRef || !outItemInfo)
        return paramErr;
    Item item;
    OSErr err = locate(inItemRef, item);
    if (err)
        return err;
    LSItemInfoRecord info {};
    if (item.isDir())
        info.flags |= kLSItemInfoIsContainer;
    else if (item.isLink())
        info.flags |= kLSItemInfoIsSymlink;
    else if (S_ISREG(item.st.stx_mode))
        info.flags |= kLSItemInfoIsPlainFile;
    if (!item.isRoot() && item.name[0] == '.')
        info.flags |= kLSItemInfoIsInvisible;
    if (inWhichInfo & kLSRequestExtension) {
        size_t dot = item.isRoot() ? std::string::npos : item.name.rfind('.');
        if (dot != std::string::npos && dot != 0 && dot + 1 < item.name.size()) {
            info.extension = hx::cf::createStringFromBytesLossy(std::string_view(item.name).substr(dot + 1));
            if (!info.extension)
                return memFullErr;
        }
    }
    *outItemInfo = info;
    return noErr;
}
