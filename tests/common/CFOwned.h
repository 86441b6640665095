// Owns one CF reference in a test and releases it when it goes.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace hxtest {

template <class T>
class Owned {
public:
    explicit Owned(T ref = nullptr) : ref_(ref) {}
    ~Owned()
    {
        if (ref_)
            CFRelease(ref_);
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    T ref_;
};

}  // namespace hxtest
