// Strings tables (<language>.lproj/*.strings): the parser a bundle's localized strings come from.
#include "CoreFoundation/CFRuntime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int line = 0;
    auto table = hx::cf::parseStringsTable(std::string_view(reinterpret_cast<const char *>(data), size), &line);
    if (!table && line < 1)
        __builtin_trap();  // a refused table always names its line
    return 0;
}
