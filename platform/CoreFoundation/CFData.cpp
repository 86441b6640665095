// Immutable byte buffers.
#include "CFObjects.h"

#include <cstdio>

using namespace hx::cf;

namespace {

struct Data final : Object {
    explicit Data(std::vector<UInt8> b) : Object(kTypeData), bytes(std::move(b)) {}
    bool equals(const Object &other) const override { return bytes == static_cast<const Data &>(other).bytes; }
    CFHashCode hash() const override { return hashBytes(bytes.data(), bytes.size()); }
    std::u16string description() const override
    {
        std::string out = "<";
        char buf[4];
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i && i % 4 == 0)
                out += ' ';
            std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
            out += buf;
        }
        return fromUTF8(out + ">");
    }
    std::vector<UInt8> bytes;
};

Data *dataOf(CFDataRef d) { return as<Data>(d, kTypeData); }

}  // namespace

CFTypeID CFDataGetTypeID(void) { return kTypeData; }

// A new buffer holding a copy of the bytes; the caller releases it.
CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length)
{
    if (length < 0 || (!bytes && length > 0))
        return nullptr;
    auto d = new Data(std::vector<UInt8>(bytes, bytes + length));
    return reinterpret_cast<CFDataRef>(static_cast<Object *>(d));
}

// The number of bytes; 0 for NULL.
CFIndex CFDataGetLength(CFDataRef theData)
{
    Data *d = dataOf(theData);
    return d ? CFIndex(d->bytes.size()) : 0;
}

// The bytes, owned by the object; NULL for NULL.
const UInt8 *CFDataGetBytePtr(CFDataRef theData)
{
    Data *d = dataOf(theData);
    return d ? d->bytes.data() : nullptr;
}
