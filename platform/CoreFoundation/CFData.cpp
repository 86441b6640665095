// Immutable byte buffers.
#include "CFObjects.h"

#include <cstdio>
#include <cstring>
#include <new>

using namespace hx::cf;

namespace {

// The bytes follow the object in the same block: one allocation per buffer.
struct Data final : Object {
    // nullptr when memory is short
    static Data *make(const UInt8 *bytes, size_t length)
    {
        void *block = ::operator new(sizeof(Data) + length, std::nothrow);
        if (!block)
            return nullptr;
        auto *d = new (block) Data(length);
        if (length > 0)
            std::memcpy(d->bytes(), bytes, length);
        return d;
    }
    static void operator delete(void *block) { ::operator delete(block); }

    const UInt8 *bytes() const { return reinterpret_cast<const UInt8 *>(this + 1); }
    UInt8 *bytes() { return reinterpret_cast<UInt8 *>(this + 1); }

    bool equals(const Object &other) const override
    {
        const auto &o = static_cast<const Data &>(other);
        return length == o.length && (length == 0 || std::memcmp(bytes(), o.bytes(), length) == 0);
    }
    CFHashCode hash() const override { return hashBytes(bytes(), length); }
    std::u16string description() const override
    {
        std::string out = "<";
        char buf[4];
        for (size_t i = 0; i < length; ++i) {
            if (i && i % 4 == 0)
                out += ' ';
            std::snprintf(buf, sizeof buf, "%02x", bytes()[i]);
            out += buf;
        }
        return fromUTF8(out + ">");
    }

    const size_t length;

private:
    explicit Data(size_t n) : Object(kTypeData), length(n) {}
};

Data *dataOf(CFDataRef d) { return as<Data>(d, kTypeData); }

}  // namespace

CFTypeID CFDataGetTypeID(void) { return kTypeData; }

// A new buffer holding a copy of the bytes; the caller releases it.
CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length)
{
    if (length < 0 || (!bytes && length > 0))
        return nullptr;
    Data *d = Data::make(bytes, static_cast<size_t>(length));
    return d ? reinterpret_cast<CFDataRef>(static_cast<Object *>(d)) : nullptr;
}

// The number of bytes; 0 for NULL.
CFIndex CFDataGetLength(CFDataRef theData)
{
    Data *d = dataOf(theData);
    return d ? CFIndex(d->length) : 0;
}

// The bytes, owned by the object; NULL for NULL.
const UInt8 *CFDataGetBytePtr(CFDataRef theData)
{
    Data *d = dataOf(theData);
    return d ? d->bytes() : nullptr;
}
