// Property lists: libplist trees to CF objects and back. libplist does the reading and writing
// of the XML and binary forms; this file maps node kinds to CF types, keeps dates beside the tree
// (libplist 2.2 holds them in 32 bits) and bounds the nesting before libplist recurses into it.
#include "CFObjects.h"
#include "CFTimeInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

using namespace hx::cf;

namespace {

constexpr int64_t kDaysFrom1970To2001 = 11323;
constexpr int64_t kLastYear = 99999999;  // eight year digits: every second still exact in a double

bool isDigits(std::string_view text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return !text.empty();
}

int64_t number(std::string_view digits)
{
    int64_t n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

// "YYYY-MM-DDTHH:MM:SSZ" (4 to 8 year digits, year 1 on) to seconds from 2001; NaN for any other
// text, and for fields out of their range.
double parseDateText(std::string_view text)
{
    const double bad = std::nan("");
    if (text.size() < 20 || text.size() > 24)
        return bad;
    const std::string_view year = text.substr(0, text.size() - 16), rest = text.substr(text.size() - 16);
    if (!isDigits(year) || rest[0] != '-' || rest[3] != '-' || rest[6] != 'T' || rest[9] != ':' || rest[12] != ':' ||
        rest[15] != 'Z')
        return bad;
    for (size_t at : {1, 4, 7, 10, 13}) {
        if (!isDigits(rest.substr(at, 2)))
            return bad;
    }
    const int64_t y = number(year), month = number(rest.substr(1, 2)), day = number(rest.substr(4, 2));
    const int64_t hour = number(rest.substr(7, 2)), minute = number(rest.substr(10, 2)),
                  second = number(rest.substr(13, 2));
    static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1 || month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return bad;
    const int64_t days = DaysFromCivil(y, month, day) - kDaysFrom1970To2001;
    return double(days * 86400 + hour * 3600 + minute * 60 + second);
}

// A time's text in whole seconds (the second it falls in); empty for a time that is not finite or
// lies outside the years 1 to 99,999,999.
std::string dateText(double time)
{
    if (!std::isfinite(time) || std::fabs(time) > 4.0e15)
        return {};
    const CFGregorianDate g = CFAbsoluteTimeGetGregorianDate(std::floor(time), nullptr);
    if (g.year < 1 || g.year > kLastYear)
        return {};
    char text[40];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", int(g.year), g.month, g.day, g.hour, g.minute,
             int(g.second));
    return text;
}

// The time a date node stands for, or NaN when it stands for a malformed date or for none of dates.
double dateOf(plist_t node, const PlistDates &dates)
{
    int32_t index = 0, usec = 0;
    plist_get_date_val(node, &index, &usec);
    if (index < 0 || usec != 0 || size_t(index) >= dates.size())
        return std::nan("");
    return dates[size_t(index)];
}

// libplist 2.2 keeps integers as 64 bits without telling the sign, so a node's value is read
// as SInt64 (two's complement): negative numbers, common in preferences, come back right, and
// an unsigned value above INT64_MAX, which a property list of ours never holds, reads as negative.
// Recursion is bounded: a tree deeper than kMaxPlistDepth gives NULL.
CFPropertyListRef fromPlist(plist_t node, const PlistDates &dates, bool &badDate, int depth)
{
    if (!node)
        return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return v ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        auto i = static_cast<int64_t>(v);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &i);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &d);
    }
    case PLIST_STRING: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        CFStringRef s = createStringFromBytesLossy(text ? text : "");
        std::free(text);
        return s;
    }
    case PLIST_DATE: {
        const double time = dateOf(node, dates);
        if (std::isnan(time)) {
            badDate = true;
            return nullptr;
        }
        return CFDateCreate(kCFAllocatorDefault, time);
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        CFDataRef d = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes), CFIndex(length));
        std::free(bytes);
        return d;
    }
    case PLIST_ARRAY: {
        if (depth >= kMaxPlistDepth)
            return nullptr;
        // Elements of kinds CF has no type for are left out; a malformed date spoils the whole value.
        CFMutableArrayRef a = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        uint32_t n = plist_array_get_size(node);
        for (uint32_t k = 0; k < n && !badDate; ++k) {
            CFPropertyListRef item = fromPlist(plist_array_get_item(node, k), dates, badDate, depth + 1);
            if (item) {
                CFArrayAppendValue(a, item);
                CFRelease(item);
            }
        }
        if (badDate) {
            CFRelease(a);
            return nullptr;
        }
        return a;
    }
    case PLIST_DICT: {
        if (depth >= kMaxPlistDepth)
            return nullptr;
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        while (!badDate) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            CFPropertyListRef v = fromPlist(value, dates, badDate, depth + 1);
            if (v && key) {
                CFStringRef k = createStringFromBytesLossy(key);
                CFDictionarySetValue(d, k, v);
                CFRelease(k);
            }
            if (v)
                CFRelease(v);
            std::free(key);
        }
        std::free(it);
        if (badDate) {
            CFRelease(d);
            return nullptr;
        }
        return d;
    }
    default: return nullptr;  // keys, UIDs and anything newer
    }
}

plist_t toPlistAt(CFPropertyListRef value, PlistDates &dates, int depth)
{
    Object *object = checkedAny(value);
    if (!object)
        return nullptr;
    switch (object->typeID) {
    case kTypeBoolean: return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    case kTypeNumber: {
        auto n = static_cast<const Number *>(object);
        return n->isFloat ? plist_new_real(n->d) : plist_new_uint(static_cast<uint64_t>(n->i));
    }
    case kTypeString: return plist_new_string(toUTF8(static_cast<CFStringRef>(value)).c_str());
    case kTypeDate: {
        // NaN and infinities name no date; a file must never hold a made-up one instead.
        const double time = static_cast<const Date *>(object)->time;
        if (dateText(time).empty() || dates.size() >= size_t(INT32_MAX))
            return nullptr;
        dates.push_back(time);
        return plist_new_date(int32_t(dates.size() - 1), 0);
    }
    case kTypeData: {
        auto d = static_cast<CFDataRef>(value);
        return plist_new_data(reinterpret_cast<const char *>(CFDataGetBytePtr(d)), uint64_t(CFDataGetLength(d)));
    }
    case kTypeArray: {
        if (depth >= kMaxPlistDepth)
            return nullptr;
        auto a = static_cast<CFArrayRef>(value);
        plist_t out = plist_new_array();
        for (CFIndex k = 0; k < CFArrayGetCount(a); ++k) {
            plist_t item = toPlistAt(CFArrayGetValueAtIndex(a, k), dates, depth + 1);
            if (!item) {
                plist_free(out);
                return nullptr;
            }
            plist_array_append_item(out, item);
        }
        return out;
    }
    case kTypeDictionary: {
        if (depth >= kMaxPlistDepth)
            return nullptr;
        auto d = static_cast<CFDictionaryRef>(value);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void *> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        plist_t out = plist_new_dict();
        for (CFIndex k = 0; k < n; ++k) {
            plist_t item = checked(keys[size_t(k)], kTypeString) ? toPlistAt(values[size_t(k)], dates, depth + 1)
                                                                 : nullptr;
            if (!item) {
                plist_free(out);
                return nullptr;
            }
            plist_dict_set_item(out, toUTF8(static_cast<CFStringRef>(keys[size_t(k)])).c_str(), item);
        }
        return out;
    }
    default: return nullptr;
    }
}

}  // namespace

CFPropertyListRef hx::cf::createFromPlist(plist_t node, const PlistDates &dates, bool *badDate)
{
    bool bad = false;
    CFPropertyListRef value = fromPlist(node, dates, bad, 0);
    if (badDate)
        *badDate = bad;
    return value;
}

plist_t hx::cf::toPlist(CFPropertyListRef value, PlistDates &dates)
{
    return toPlistAt(value, dates, 0);
}

// libplist writes each date node as the index it holds, in seconds from 2001; each is replaced
// by the text of its date. Strings are escaped, so "<date>" begins nothing else.
std::string hx::cf::plistToXML(plist_t root, const PlistDates &dates)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (!xml)
        return {};
    const std::string_view text(xml, length);
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    bool ok = true;
    for (size_t at = text.find("<date>"); ok && at != std::string_view::npos; at = text.find("<date>", at)) {
        const size_t begin = at + 6, end = text.find("</date>", begin);
        const double index = end == std::string_view::npos ? -1 : parseDateText(text.substr(begin, end - begin));
        ok = index >= 0 && index < double(dates.size());
        const std::string date = ok ? dateText(dates[size_t(index)]) : std::string();
        ok = ok && !date.empty();
        if (ok) {
            out.append(text.substr(copied, begin - copied)).append(date);
            copied = at = end;
        }
    }
    out.append(text.substr(copied));
    plist_to_xml_free(xml);
    return ok ? out : std::string();
}

namespace {

uint64_t bigEndian(const unsigned char *p, size_t size)
{
    uint64_t v = 0;
    for (size_t k = 0; k < size; ++k)
        v = v << 8 | p[k];
    return v;
}

constexpr const char *kTooDeep = "it nests deeper than 512 levels";
constexpr const char *kNotAPlist = kPlistUnreadable;

bool startsWith(std::string_view text, size_t at, std::string_view prefix)
{
    return text.compare(at, prefix.size(), prefix) == 0;
}

// The XML bytes as libplist is to read them: each date element (found as libplist's reader finds
// elements) becomes one holding the index of its time in dates, NaN there when its text is not a
// date. False when arrays and dictionaries nest deeper than kMaxPlistDepth.
bool prepareXML(std::string_view in, std::string &out, PlistDates &dates)
{
    constexpr auto npos = std::string_view::npos;
    auto past = [&](size_t from, std::string_view end) {
        size_t found = in.find(end, from);
        return found == npos ? in.size() : found + end.size();
    };
    out.clear();
    out.reserve(in.size());
    size_t copied = 0, at = 0;
    int depth = 0;
    while ((at = in.find('<', at)) != npos) {
        if (startsWith(in, at, "<?")) {
            at = past(at + 2, "?>");
            continue;
        }
        if (startsWith(in, at, "<!--")) {
            at = past(at + 4, "-->");
            continue;
        }
        if (startsWith(in, at, "<![CDATA[")) {
            at = past(at + 9, "]]>");
            continue;
        }
        if (startsWith(in, at, "<!")) {  // a DOCTYPE, with or without a subset in brackets
            size_t end = in.find_first_of("[>", at);
            at = end == npos ? in.size() : in[end] == '[' ? past(end, "]>") : end + 1;
            continue;
        }
        const size_t nameEnd = in.find_first_of(" \r\n\t<>", at + 1);
        const size_t tagEnd = nameEnd == npos ? npos : in.find_first_of("<>", nameEnd);
        if (tagEnd == npos || in[tagEnd] != '>') {  // libplist refuses the bytes
            at = tagEnd == npos ? in.size() : tagEnd;
            continue;
        }
        const bool empty = in[tagEnd - 1] == '/';
        std::string_view name = in.substr(at + 1, nameEnd - at - 1);
        if (empty && !name.empty() && name.back() == '/')
            name.remove_suffix(1);
        if (name == "array" || name == "dict") {
            if (!empty && ++depth > kMaxPlistDepth)
                return false;
        } else if (name == "/array" || name == "/dict") {
            depth -= depth > 0;
        } else if (name == "date") {
            size_t end = tagEnd + 1;
            double time = std::nan("");
            if (!empty) {
                const size_t close = in.find("</date>", end);
                if (close == npos) {
                    at = end;
                    continue;
                }
                const std::string_view text = in.substr(end, close - end);
                if (text.find('<') == npos)
                    time = parseDateText(text);
                end = close + 7;
            }
            out.append(in.substr(copied, at - copied));
            out.append("<date>").append(dateText(double(dates.size()))).append("</date>");
            dates.push_back(time);
            copied = at = end;
            continue;
        }
        at = tagEnd + 1;
    }
    out.append(in.substr(copied));
    return true;
}

// A binary property list as libplist is to read it: each date object's time moved into dates and
// replaced by its index there. Empty (with *problem) when its ASCII or UTF-16 strings hold a NUL
// character, its object table cannot be walked, its objects refer to themselves, nest deeper than
// kMaxPlistDepth or stand for more nodes than the file has bytes (a shared array in an array,
// again and again, would make libplist build billions).
bool prepareBinary(std::string &bytes, PlistDates &dates, std::string &problem)
{
    problem = kNotAPlist;
    auto p = reinterpret_cast<unsigned char *>(bytes.data());
    const size_t size = bytes.size();
    if (size < 8 + 32)
        return false;
    const unsigned char *trailer = p + size - 32;
    const size_t offsetSize = trailer[6], refSize = trailer[7];
    const uint64_t objects = bigEndian(trailer + 8, 8), top = bigEndian(trailer + 16, 8),
                   table = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || table > size ||
        objects > (size - table) / offsetSize || top >= objects)
        return false;
    auto offsetOf = [&](uint64_t k) { return bigEndian(p + table + k * offsetSize, offsetSize); };
    // An object's count and where what it counts begins; false when they do not fit the file.
    auto countOf = [&](uint64_t at, uint64_t &count, uint64_t &start) {
        count = p[at] & 0xF;
        start = at + 1;
        if (count != 0xF)
            return true;
        if (start >= size || (p[start] >> 4) != 0x1 || (p[start] & 0xF) > 3)
            return false;
        const size_t intSize = size_t(1) << (p[start] & 0xF);
        if (start + 1 + intSize > size)
            return false;
        count = bigEndian(p + start + 1, intSize);
        start += 1 + intSize;
        return true;
    };

    // Every object lies between the header and the offset table, as every writer puts it, so that
    // replacing a date never changes the table. Dates first, strings after: a hostile file may lay
    // a date over a string's characters, and the string is checked as libplist will read it.
    std::unordered_set<uint64_t> patched;  // offsets of date objects already replaced
    for (uint64_t k = 0; k < objects; ++k) {
        const uint64_t at = offsetOf(k);
        if (at < 8 || at >= table)
            return false;
        if (p[at] == 0x33) {
            if (at + 9 > table)
                return false;
            if (!patched.insert(at).second)
                continue;
            uint64_t raw = bigEndian(p + at + 1, 8);
            double time;
            std::memcpy(&time, &raw, sizeof time);
            double index = double(dates.size());
            dates.push_back(std::isfinite(time) ? time : std::nan(""));
            std::memcpy(&raw, &index, sizeof raw);
            for (int b = 0; b < 8; ++b)
                p[at + 1 + b] = static_cast<unsigned char>(raw >> (56 - 8 * b));
        }
    }
    for (uint64_t k = 0; k < objects; ++k) {
        const uint64_t at = offsetOf(k);
        const unsigned kind = p[at] >> 4;
        if (kind != 0x5 && kind != 0x6)
            continue;
        uint64_t count = 0, start = 0;
        if (!countOf(at, count, start))
            return false;
        const uint64_t unit = kind == 0x6 ? 2 : 1;
        if (count > (size - start) / unit)
            return false;
        for (uint64_t c = 0; c < count; ++c) {
            if (p[start + c * unit] == 0 && (unit == 1 || p[start + c * unit + 1] == 0))
                return false;
        }
    }

    // Depth and node count from the top object, depth first without recursion. A container's
    // height counts itself; the stack holds the containers above the object looked at.
    struct Frame {
        uint64_t object, refs, start, next = 0;
        bool container = false;
        uint64_t height = 0, nodes = 1;
    };
    enum : unsigned char { kUnseen, kOpen, kDone };
    std::vector<unsigned char> state(objects, kUnseen);
    std::vector<uint32_t> heightOf(objects, 0);
    std::vector<uint64_t> nodesOf(objects, 1);
    const uint64_t nodeLimit = 2 * uint64_t(size) + 16;
    std::vector<Frame> stack;
    auto open = [&](uint64_t object) {
        const uint64_t at = offsetOf(object);
        const unsigned kind = p[at] >> 4;
        Frame frame{object, 0, 0};
        if (kind == 0xA || kind == 0xC || kind == 0xD) {
            uint64_t count = 0;
            if (!countOf(at, count, frame.start) || count > size)
                return false;
            frame.container = true;
            frame.refs = kind == 0xD ? 2 * count : count;
            if (frame.refs > (size - frame.start) / refSize)
                return false;
        }
        if (stack.size() + frame.container > size_t(kMaxPlistDepth)) {
            problem = kTooDeep;
            return false;
        }
        state[object] = kOpen;
        stack.push_back(frame);
        return true;
    };
    if (!open(top))
        return false;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < frame.refs) {
            const uint64_t child = bigEndian(p + frame.start + frame.next++ * refSize, refSize);
            if (child >= objects || state[child] == kOpen)
                return false;  // no such object, or one inside itself
            if (state[child] == kUnseen) {
                if (!open(child))
                    return false;
                continue;
            }
            if (stack.size() + heightOf[child] > size_t(kMaxPlistDepth)) {
                problem = kTooDeep;
                return false;
            }
            frame.height = std::max<uint64_t>(frame.height, heightOf[child]);
            frame.nodes = std::min(frame.nodes + nodesOf[child], nodeLimit + 1);
            continue;
        }
        const Frame done = frame;
        stack.pop_back();
        state[done.object] = kDone;
        heightOf[done.object] = uint32_t(done.height + done.container);
        nodesOf[done.object] = done.nodes;
        if (done.nodes > nodeLimit) {
            problem = "it stands for more values than it has bytes";
            return false;
        }
        if (!stack.empty()) {
            Frame &parent = stack.back();
            parent.height = std::max<uint64_t>(parent.height, heightOf[done.object]);
            parent.nodes = std::min(parent.nodes + done.nodes, nodeLimit + 1);
        }
    }
    problem.clear();
    return true;
}

}  // namespace

plist_t hx::cf::readPlistBytes(std::string_view bytes, PlistDates &dates, std::string *problem)
{
    dates.clear();
    std::string why = kNotAPlist, prepared;
    bool ok = !bytes.empty() && bytes.size() <= UINT32_MAX;
    if (ok && bytes.substr(0, 6) == "bplist") {
        prepared.assign(bytes);
        ok = prepareBinary(prepared, dates, why);
    } else if (ok) {
        // NUL is no XML character at all.
        ok = bytes.find('\0') == std::string_view::npos;
        if (ok && !prepareXML(bytes, prepared, dates)) {
            why = kTooDeep;
            ok = false;
        }
    }
    plist_t root = nullptr;
    if (ok && prepared.size() <= UINT32_MAX)  // an empty date element grows by 26 bytes
        plist_from_memory(prepared.data(), uint32_t(prepared.size()), &root);
    if (!root && problem)
        *problem = why;
    return root;
}

CFPropertyListRef hx::cf::createFromPlistBytes(std::string_view bytes, std::string *problem)
{
    PlistDates dates;
    plist_t root = readPlistBytes(bytes, dates, problem);
    if (!root)
        return nullptr;
    bool badDate = false;
    CFPropertyListRef result = createFromPlist(root, dates, &badDate);
    plist_free(root);
    if (!result && problem)
        *problem = badDate ? "it holds a date that is not one" : kNotAPlist;
    return result;
}
