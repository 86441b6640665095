/*
 * Converts between CFString and UTF-8 std::string by byte count, not terminator, so a NUL inside
 * the text does not end it.
 */
#include "HostCF.h"

#include <vector>

namespace hxhost {

std::string Utf8(CFStringRef s)
{
    if (!s)
        return std::string();
    CFIndex length = CFStringGetLength(s);
    CFIndex needed = 0;
    // Without a buffer this call only measures: "é" has length 1 but needs 2 bytes. The second
    // call fills a buffer of that size.
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false, nullptr, 0, &needed);
    if (needed <= 0)
        return std::string();
    std::vector<UInt8> buf(static_cast<size_t>(needed));
    CFIndex used = 0;
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false, buf.data(), needed, &used);
    return std::string(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(used));
}

CFStringRef CreateCFString(const std::string &utf8)
{
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(utf8.data()),
                                   static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
}

}  // namespace hxhost
