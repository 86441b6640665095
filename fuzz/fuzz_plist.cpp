// Info.plist: the bytes as a property list (XML or binary), written back, and read the way a
// host reads a plug-in bundle (CFPlugInCreate, its factories, identifier and localized strings).
#include "FuzzSupport.h"

#include "CoreFoundation/CFRuntime.h"

#include <Carbon/Carbon.h>

#include <sys/stat.h>

static void readAsBundle(std::string_view bytes)
{
    // Bundles are never freed and are found again by path: each input gets a folder of its own.
    static unsigned long serial = 0;
    std::string folder = hxfuzz::ScratchFolder() + "/b" + std::to_string(serial++) + ".plugin";
    if (mkdir(folder.c_str(), 0700) != 0 || mkdir((folder + "/Contents").c_str(), 0700) != 0 ||
        !hxfuzz::WriteFile(folder + "/Contents/Info.plist", bytes))
        abort();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(folder.data()), CFIndex(folder.size()), true);
    CFPlugInRef plugIn = CFPlugInCreate(kCFAllocatorDefault, url);
    if (plugIn) {
        CFBundleRef bundle = CFPlugInGetBundle(plugIn);
        (void)CFBundleGetIdentifier(bundle);
        (void)CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleExecutable"));
        if (CFArrayRef found = CFPlugInFindFactoriesForPlugInTypeInPlugIn(kContextualMenuTypeID, plugIn))
            CFRelease(found);
        if (CFStringRef text = CFBundleCopyLocalizedString(bundle, CFSTR("Touch"), nullptr, nullptr))
            CFRelease(text);
        if (CFURLRef nib = CFBundleCopyResourceURL(bundle, CFSTR("main"), CFSTR("nib"), nullptr))
            CFRelease(nib);
        CFRelease(plugIn);
    }
    CFRelease(url);
    hxfuzz::RemoveTree(folder);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    hxfuzz::SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    if (CFPropertyListRef value = hx::cf::createFromPlistBytes(bytes)) {
        hx::cf::PlistDates dates;
        if (plist_t back = hx::cf::toPlist(value, dates)) {
            (void)hx::cf::plistToXML(back, dates);
            plist_free(back);
        }
        CFRelease(value);
    }
    readAsBundle(bytes);
    return 0;
}
