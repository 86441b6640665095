// The preferences file: the bytes as the application's file, read the way the plug-in reads its
// settings, then saved over (which merges the file's entries with a changed value and writes them).
#include "FuzzSupport.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdlib>
#include <filesystem>
#include <string>

static const char kApp[] = "org.horlix.fuzz";

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    hxfuzz::SilenceStdout();
    setenv("XDG_CONFIG_HOME", hxfuzz::ScratchFolder().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string folder = hxfuzz::ScratchFolder() + "/horlix/preferences";
    const std::string file = folder + "/" + kApp + ".plist";
    // A refused file is moved aside; each input starts from its own file alone.
    hxfuzz::RemoveTree(folder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!hxfuzz::WriteFile(file, std::string_view(reinterpret_cast<const char *>(data), size)))
        abort();

    CFStringRef app = CFSTR("org.horlix.fuzz");
    // The first input is read when the application is first asked for; every later one by synchronize.
    CFPreferencesAppSynchronize(app);
    static const CFStringRef keys[] = {CFSTR("CrApplyDate"), CFSTR("CrCurrDate"), CFSTR("MdApplyDate"),
                                       CFSTR("MdCurrDate"), CFSTR("Recursive"), CFSTR("CrSpecDate v2"),
                                       CFSTR("MdSpecDate v2")};
    for (CFStringRef key : keys) {
        Boolean valid = false;
        (void)CFPreferencesGetAppBooleanValue(key, app, &valid);
        if (CFPropertyListRef value = CFPreferencesCopyAppValue(key, app))
            CFRelease(value);
    }
    CFPreferencesSetAppValue(CFSTR("Recursive"), kCFBooleanTrue, app);
    CFPreferencesAppSynchronize(app);
    CFPreferencesSetAppValue(CFSTR("Recursive"), nullptr, app);
    return 0;
}
