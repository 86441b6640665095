// The CF object model inside the platform: every CF object is an hx::cf::Object.
// Private to the platform library; the C API in include/CoreFoundation is its edge.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <plist/plist.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx::cf {

// Type IDs are fixed so that they stay stable across runs and can be compared in tests.
enum : CFTypeID {
    kTypeNull = 1,
    kTypeAllocator,
    kTypeString,
    kTypeArray,
    kTypeDictionary,
    kTypeData,
    kTypeBoolean,
    kTypeNumber,
    kTypeDate,
    kTypeUUID,
    kTypeURL,
    kTypeBundle,
    kTypeTimeZone,
    kTypeLocale,
    kTypeDateFormatter,
};

// Marks a live object; cleared when the object is freed, so that a stale reference is noticed.
inline constexpr uint32_t kLiveTag = 0x43464F42;  // 'CFOB'

struct Object {
    constexpr explicit Object(CFTypeID type) : typeID(type) {}
    virtual ~Object() { tag = 0; }
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    // Called by CFEqual only when both objects have the same type ID.
    virtual bool equals(const Object &other) const { return this == &other; }
    virtual CFHashCode hash() const { return reinterpret_cast<CFHashCode>(this); }
    // The text %@ and CFCopyDescription give.
    virtual std::u16string description() const;

    // The two small fields share a word: every object pays for the header, and a folder's list
    // of references holds one object per child.
    uint32_t tag = kLiveTag;
    bool immortal = false;  // constants: CFRetain and CFRelease leave them alone
    CFTypeID typeID;
    long retainCount = 1;   // one thread uses the platform; nothing here is atomic
};

// The object behind ref when it is live and of the given type, else nullptr.
Object *checked(CFTypeRef ref, CFTypeID type);

template <class T>
T *as(CFTypeRef ref, CFTypeID type)
{
    return static_cast<T *>(checked(ref, type));
}

// The same check for any live object, whatever its type.
Object *checkedAny(CFTypeRef ref);

// Writes one console line "HorlixPlatform: <text>" to standard output and flushes it.
void diagnostic(std::string_view text);

// Strings, for the platform's own use.
CFStringRef createString(std::u16string_view units);
CFStringRef createStringFromUTF8(std::string_view utf8);
// Bytes that are not valid UTF-8 each become U+FFFD; for raw text that is only read.
CFStringRef createStringFromBytesLossy(std::string_view bytes);
// A path or name from the file system: each byte that is not valid UTF-8 is kept as the lone
// surrogate U+DC00 + byte (U+DC80 to U+DCFF), which every conversion to UTF-8 (toUTF8,
// CFStringGetBytes, CFStringGetCString) turns back into the byte. A path string then leads to
// the same file, and a text made from it (an alert, a console line) still holds the name's bytes,
// which whoever shows it escapes (hx::VisibleText).
CFStringRef createStringFromPathBytes(std::string_view bytes);
constexpr char16_t kKeptByteBase = 0xDC00;
inline bool isKeptByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }
const std::u16string &units(CFStringRef str);  // str must be a live string
std::string toUTF8(CFStringRef str);            // empty for NULL
std::u16string fromUTF8(std::string_view utf8);
std::string toUTF8(std::u16string_view units);

// The text CFCopyDescription gives, as UTF-8 ("(null)" for NULL).
std::string describe(CFTypeRef ref);

// A string in the given encoding to UTF-16; nullopt when the bytes are not valid in it or the
// encoding is not supported.
std::optional<std::u16string> decodeBytes(std::string_view bytes, CFStringEncoding encoding,
                                          bool isExternalRepresentation);

// File URLs: the path's raw bytes, exactly as the file system knows them. A relative path is
// taken against the current folder; a trailing slash other than the root's is dropped.
// createURLFromPathBytes gives a new URL the caller releases; NULL for an empty path.
CFURLRef createURLFromPathBytes(std::string_view path, bool isDirectory = false);
const std::string &urlPathBytes(CFURLRef url);  // url must be a live URL

// The entries marked HX_EXPORT below are exported for the tests and the fuzz targets.

// An old-style strings table ("key" = "value";) in UTF-8 or UTF-16 with a byte-order mark.
// nullopt when it does not parse; *errorLine (when given) then gets the 1-based line at fault.
using StringsTable = std::map<std::u16string, std::u16string>;
HX_EXPORT std::optional<StringsTable> parseStringsTable(std::string_view bytes, int *errorLine = nullptr);

// Property lists: libplist trees to CF objects and back. Dates, data, numbers, booleans, strings,
// arrays and dictionaries; anything else gives NULL.
//
// libplist 2.2 holds a date in 32-bit seconds from 2001 (1932 to 2069) and reads any text as one,
// so dates do not pass through it: each date node of a tree stands for an entry of the tree's
// PlistDates (the node's seconds are the index), which holds the time exactly, or NaN for a date
// that is malformed. In XML a date is written in whole seconds, as "YYYY-MM-DDTHH:MM:SSZ" (more
// year digits after 9999), from the year 1 to 99,999,999; other dates cannot be written.
//
// Nesting deeper than kMaxPlistDepth is refused everywhere, before libplist sees the bytes: its
// parser, its writer and these conversions recurse once per level.
constexpr int kMaxPlistDepth = 512;
constexpr const char *kPlistUnreadable = "it is not a property list";  // the problem when there is no more to say
using PlistDates = std::vector<double>;
// The CF value of a node whose dates are in dates; NULL for kinds CF has no type for and for a
// value holding a malformed date, which sets *badDate (when given).
HX_EXPORT CFPropertyListRef createFromPlist(plist_t node, const PlistDates &dates, bool *badDate = nullptr);
// A new tree the caller frees with plist_free, its dates appended to dates; NULL when value is no
// property-list value, holds a date that cannot be written or nests too deep.
HX_EXPORT plist_t toPlist(CFPropertyListRef value, PlistDates &dates);
// A tree's XML text (its dates in dates); empty when it cannot be written.
HX_EXPORT std::string plistToXML(plist_t root, const PlistDates &dates);
// XML or binary property-list bytes to a new CF object the caller releases; NULL when they do not
// parse, nest too deep or hold a malformed date, *problem (when given) then saying which.
HX_EXPORT CFPropertyListRef createFromPlistBytes(std::string_view bytes, std::string *problem = nullptr);
// libplist's reading of XML or binary bytes: a new tree the caller frees with plist_free, its
// dates in dates; NULL when they do not parse or nest too deep, *problem (when given) then saying
// which. Bytes with a NUL character in a key or string are refused: libplist 2.2 aborts the
// process when such a key or string is read back.
HX_EXPORT plist_t readPlistBytes(std::string_view bytes, PlistDates &dates, std::string *problem = nullptr);

}  // namespace hx::cf
