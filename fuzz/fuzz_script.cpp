// The host's script of user actions (JSON).
#include "HostScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    hxhost::Script script;
    hxhost::HostMessage error;
    bool ok = hxhost::ParseScript(std::string(reinterpret_cast<const char *>(data), size), &script, &error);
    if (!ok && (error.english.empty() || error.shown.empty()))
        __builtin_trap();  // a refused script always says why
    return 0;
}
