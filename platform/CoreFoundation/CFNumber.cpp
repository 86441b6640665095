// Numbers (held as a 64-bit integer or a double) and the two boolean constants.
#include "CFObjects.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace hx::cf;

struct __CFBoolean final : Object {
    constexpr explicit __CFBoolean(bool v) : Object(kTypeBoolean), value(v) { immortal = true; }
    std::u16string description() const override { return value ? u"true" : u"false"; }
    bool value;
};

static constinit __CFBoolean trueObject(true);
static constinit __CFBoolean falseObject(false);
const CFBooleanRef kCFBooleanTrue = &trueObject;
const CFBooleanRef kCFBooleanFalse = &falseObject;

CFTypeID CFBooleanGetTypeID(void) { return kTypeBoolean; }

// The boolean's value; false for NULL or anything that is not a boolean.
Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    auto b = as<__CFBoolean>(boolean, kTypeBoolean);
    return b && b->value;
}

// Equal when the values are equal numerically, whatever the stored kind (1 and 1.0 alike).
bool Number::equals(const Object &other) const
{
    auto &o = static_cast<const Number &>(other);
    if (!isFloat && !o.isFloat)
        return i == o.i;
    if (isFloat && o.isFloat)
        return d == o.d;
    const Number &f = isFloat ? *this : o;
    const Number &n = isFloat ? o : *this;
    return f.d == double(n.i) && f.d >= -0x1p63 && f.d < 0x1p63 && int64_t(f.d) == n.i;
}

CFHashCode Number::hash() const
{
    if (!isFloat)
        return hashBytes(&i, sizeof i);
    if (d >= -0x1p63 && d < 0x1p63 && double(int64_t(d)) == d) {
        int64_t whole = int64_t(d);
        return hashBytes(&whole, sizeof whole);
    }
    return hashBytes(&d, sizeof d);
}

std::u16string Number::description() const
{
    char buf[40];
    if (!isFloat) {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(i));
    } else {
        // The shortest text that reads back as the same double.
        for (int precision = 1; precision <= 17; ++precision) {
            std::snprintf(buf, sizeof buf, "%.*g", precision, d);
            if (std::strtod(buf, nullptr) == d || std::isnan(d))
                break;
        }
    }
    return fromUTF8(buf);
}

static Number *numberOf(CFNumberRef n) { return as<Number>(n, kTypeNumber); }

CFTypeID CFNumberGetTypeID(void) { return kTypeNumber; }

static bool isFloatType(CFNumberType t)
{
    return t == kCFNumberFloat32Type || t == kCFNumberFloat64Type || t == kCFNumberFloatType ||
           t == kCFNumberDoubleType;
}

// The size in bytes of an integer type, 0 for a float type or an unknown one.
static int intSize(CFNumberType t)
{
    switch (t) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: return 1;
    case kCFNumberSInt16Type:
    case kCFNumberShortType: return 2;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return 4;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType: return 8;
    case kCFNumberLongType: return sizeof(long);
    case kCFNumberCFIndexType: return sizeof(CFIndex);
    default: return 0;
    }
}

// A new number holding *valuePtr read as theType; NULL for an unknown type. The caller releases it.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void *valuePtr)
{
    if (!valuePtr)
        return nullptr;
    Number *n = nullptr;
    if (theType == kCFNumberFloat32Type || theType == kCFNumberFloatType) {
        float f;
        std::memcpy(&f, valuePtr, sizeof f);
        n = new Number(double(f));
    } else if (theType == kCFNumberFloat64Type || theType == kCFNumberDoubleType) {
        double f;
        std::memcpy(&f, valuePtr, sizeof f);
        n = new Number(f);
    } else {
        int64_t v = 0;
        switch (intSize(theType)) {
        case 1: v = *static_cast<const int8_t *>(valuePtr); break;
        case 2: v = *static_cast<const int16_t *>(valuePtr); break;
        case 4: v = *static_cast<const int32_t *>(valuePtr); break;
        case 8: v = *static_cast<const int64_t *>(valuePtr); break;
        default: return nullptr;
        }
        n = new Number(v);
    }
    return reinterpret_cast<CFNumberRef>(static_cast<Object *>(n));
}

// True when the number was made from a float type.
Boolean CFNumberIsFloatType(CFNumberRef number)
{
    Number *n = numberOf(number);
    return n && n->isFloat;
}

template <class T>
static bool storeInt(int64_t v, bool exact, void *out)
{
    T t = static_cast<T>(v);
    std::memcpy(out, &t, sizeof t);
    return exact && v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

// Writes the value as theType (truncated toward zero, or wrapped, when it does not fit) and
// returns true only when it fits exactly.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr)
{
    Number *n = numberOf(number);
    if (!n || !valuePtr)
        return false;
    if (isFloatType(theType)) {
        double d = n->isFloat ? n->d : double(n->i);
        bool exact = n->isFloat || (d < 0x1p63 && int64_t(d) == n->i);
        if (theType == kCFNumberFloat32Type || theType == kCFNumberFloatType) {
            float f = float(d);
            std::memcpy(valuePtr, &f, sizeof f);
            return exact && (double(f) == d || std::isnan(d));
        }
        std::memcpy(valuePtr, &d, sizeof d);
        return exact;
    }
    int64_t v = n->i;
    bool exact = true;
    if (n->isFloat) {
        double t = std::trunc(n->d);
        exact = t == n->d;
        if (!(t >= -0x1p63 && t < 0x1p63)) {
            t = std::isnan(t) ? 0 : (t < 0 ? -0x1p63 : 0x1p63 - 1024);
            exact = false;
        }
        v = int64_t(t);
    }
    switch (intSize(theType)) {
    case 1: return storeInt<int8_t>(v, exact, valuePtr);
    case 2: return storeInt<int16_t>(v, exact, valuePtr);
    case 4: return storeInt<int32_t>(v, exact, valuePtr);
    case 8: return storeInt<int64_t>(v, exact, valuePtr);
    default: return false;
    }
}
