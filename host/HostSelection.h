// The selection as a file manager hands it over: a list of alias descriptors, one per item.
#pragma once

#include "HostText.h"

#include <Carbon/Carbon.h>

#include <string>
#include <vector>

namespace hxhost {

// Owns one descriptor and disposes of it.
class OwnedDesc {
public:
    OwnedDesc() { desc_.descriptorType = typeNull; desc_.dataHandle = nullptr; }
    ~OwnedDesc() { AEDisposeDesc(&desc_); }
    OwnedDesc(const OwnedDesc &) = delete;
    OwnedDesc &operator=(const OwnedDesc &) = delete;
    AEDesc *get() { return &desc_; }
    const AEDesc *get() const { return &desc_; }

private:
    AEDesc desc_;
};

// The path as the user meant it, made absolute against the working folder without resolving
// symbolic links (so that a link stays the item selected, not its target).
std::string AbsolutePath(const std::string &path);

// Fills out (a null descriptor) with a typeAEList of typeAlias descriptors for paths, in order.
// No paths gives a null descriptor: nothing selected. On failure returns false with a message
// naming the path; out is left null.
bool BuildSelection(const std::vector<std::string> &paths, AEDesc *out, HostMessage *error);

// The path of an alias record (FSResolveAlias, FSRefMakePath); false with the status otherwise.
bool ResolveAliasData(const void *data, Size size, std::string *path, OSStatus *status);

}  // namespace hxhost
