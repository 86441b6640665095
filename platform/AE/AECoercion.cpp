// Coercion: a descriptor's contents in another type.
#include "AE/AEPrivate.h"

#include <unicode/ustring.h>

#include <climits>
#include <cstring>
#include <string>

namespace hx::ae {
namespace {

// The integer types that convert among themselves.
bool isInteger(DescType type)
{
    return type == typeSInt16 || type == typeSInt32 || type == typeUInt32;
}

// The integer a numeric node holds, when its size is right for its type.
bool readInteger(const Node &node, int64_t &value)
{
    const auto &b = node.bytes;
    if (node.type == typeSInt16 && b.size() == sizeof(SInt16)) {
        SInt16 v;
        std::memcpy(&v, b.data(), sizeof v);
        value = v;
        return true;
    }
    if (node.type == typeSInt32 && b.size() == sizeof(SInt32)) {
        SInt32 v;
        std::memcpy(&v, b.data(), sizeof v);
        value = v;
        return true;
    }
    if (node.type == typeUInt32 && b.size() == sizeof(UInt32)) {
        UInt32 v;
        std::memcpy(&v, b.data(), sizeof v);
        value = v;
        return true;
    }
    return false;
}

// out's bytes become value's, in host byte order.
template <class T>
void setBytes(Node &out, T value)
{
    out.bytes.assign(&value, sizeof value);
}

// value as toType, in host byte order, when it fits.
bool writeInteger(int64_t value, DescType toType, Node &out)
{
    if (toType == typeSInt16 && value >= INT16_MIN && value <= INT16_MAX)
        setBytes(out, static_cast<SInt16>(value));
    else if (toType == typeSInt32 && value >= INT32_MIN && value <= INT32_MAX)
        setBytes(out, static_cast<SInt32>(value));
    else if (toType == typeUInt32 && value >= 0 && value <= UINT32_MAX)
        setBytes(out, static_cast<UInt32>(value));
    else
        return false;
    out.type = toType;
    return true;
}

// UTF-16 (host order) to UTF-8 and back through ICU; ill-formed text does not coerce.
bool convertText(const Node &node, DescType toType, Node &out)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    if (node.type == typeUnicodeText && toType == typeUTF8Text) {
        if (node.bytes.size() % sizeof(UChar) != 0 || node.bytes.size() / sizeof(UChar) > INT32_MAX)
            return false;
        std::u16string units(node.bytes.size() / sizeof(UChar), u'\0');
        if (!units.empty())
            std::memcpy(units.data(), node.bytes.data(), node.bytes.size());
        int32_t count = static_cast<int32_t>(units.size());
        u_strToUTF8(nullptr, 0, &length, units.data(), count, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
            return false;
        std::string utf8(static_cast<size_t>(length), '\0');
        status = U_ZERO_ERROR;
        u_strToUTF8(utf8.data(), length, &length, units.data(), count, &status);
        if (U_FAILURE(status))
            return false;
        out.bytes.assign(utf8.data(), utf8.size());
    } else if (node.type == typeUTF8Text && toType == typeUnicodeText) {
        if (node.bytes.size() > INT32_MAX)
            return false;
        const char *utf8 = reinterpret_cast<const char *>(node.bytes.data());
        int32_t count = static_cast<int32_t>(node.bytes.size());
        u_strFromUTF8(nullptr, 0, &length, utf8, count, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
            return false;
        std::u16string units(static_cast<size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        u_strFromUTF8(units.data(), length, &length, utf8, count, &status);
        if (U_FAILURE(status))
            return false;
        out.bytes.assign(units.data(), units.size() * sizeof(UChar));
    } else {
        return false;
    }
    out.type = toType;
    return true;
}

}  // namespace

OSErr coerce(const Node &node, DescType toType, Node &out)
{
    if (toType == typeWildCard || toType == node.type) {
        out = node;
        return noErr;
    }
    if (toType == typeAEList) {
        Node list;
        list.type = typeAEList;
        list.kind = Kind::List;
        if (node.kind == Kind::Record) {
            // A record is a list with keys: its items, keys dropped, in order.
            list.items.reserve(node.items.size());
            for (const Entry &entry : node.items)
                list.items.push_back(Entry{typeWildCard, entry.node});
        } else if (!(node.kind == Kind::Bytes && node.type == typeNull)) {
            // A null descriptor is an empty list; anything else becomes its only item.
            list.items.push_back(Entry{typeWildCard, node});
        }
        out = std::move(list);
        return noErr;
    }
    if (node.kind != Kind::Bytes)
        return errAECoercionFail;
    Node result;
    int64_t value;
    if (isInteger(node.type) && isInteger(toType)) {
        if (readInteger(node, value) && writeInteger(value, toType, result)) {
            out = std::move(result);
            return noErr;
        }
        return errAECoercionFail;
    }
    if (convertText(node, toType, result)) {
        out = std::move(result);
        return noErr;
    }
    return errAECoercionFail;
}

OSErr coerceForReading(const Node &node, DescType toType, Node &converted, const Node **view)
{
    if (toType == typeWildCard || toType == node.type) {
        *view = &node;
        return noErr;
    }
    OSErr err = coerce(node, toType, converted);
    if (err == noErr)
        *view = &converted;
    return err;
}

}  // namespace hx::ae

using namespace hx::ae;

// theAEDesc as toType: a copy for its own type or typeWildCard; any descriptor becomes a list
// (a record its values, a null descriptor an empty list, anything else a one-item list);
// integers convert among typeSInt16, typeSInt32 and typeUInt32 when the value fits; text between
// typeUnicodeText and typeUTF8Text. Otherwise errAECoercionFail.
// <-- result: the caller disposes of it; a null descriptor on failure.
extern "C" OSErr AECoerceDesc(const AEDesc *theAEDesc, DescType toType, AEDesc *result)
{
    if (theAEDesc == nullptr || result == nullptr)
        return paramErr;
    return guarded([&] {
        Node node;
        Node coerced;
        OSErr err = copyNode(*theAEDesc, node);
        if (err == noErr)
            err = coerce(node, toType, coerced);
        *result = err == noErr ? makeDesc(std::move(coerced)) : nullDesc();
        return err;
    });
}
