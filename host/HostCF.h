// Small conversions between the platform's CoreFoundation objects and std::string.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace hxhost {

// UTF-8 text of a CFString; "" for NULL.
std::string Utf8(CFStringRef s);
// A new CFString from UTF-8 text (the caller releases it), NULL when the bytes are not UTF-8.
CFStringRef CreateCFString(const std::string &utf8);

// Releases a CF object when it goes out of scope.
template <typename T>
class CFHolder {
public:
    explicit CFHolder(T ref = nullptr) : ref_(ref) {}
    ~CFHolder()
    {
        if (ref_)
            CFRelease(ref_);
    }
    CFHolder(const CFHolder &) = delete;
    CFHolder &operator=(const CFHolder &) = delete;
    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    T ref_;
};

}  // namespace hxhost
