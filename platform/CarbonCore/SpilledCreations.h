// Creation dates of links, FIFOs, sockets and devices for which their folder's attributes have
// no room left (about 60 per folder on ext4, whose attributes of one inode share one block).
//
// They are kept per user, in ${XDG_DATA_HOME:-~/.local/share}/horlix/creation-dates/: one file
// per folder (named by its volume's file-system ID and its inode) of fixed-size records appended,
// the last record of an inode standing. The record is the value the folder's attribute would hold,
// so that it is read the same way (the birth time in it tells a new object from an old one).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hx::carbon::spilled {

struct Folder {
    uint64_t fsid = 0;
    uint64_t ino = 0;
};

// The value kept for the object with inode ino in folder: 0, ENODATA where none, else errno.
[[nodiscard]] int find(const Folder &folder, uint64_t ino, std::string &value);
// Keeps value for ino (an empty value removes it): 0 or errno (ENOSPC, EDQUOT: the disk holding
// the user's data is full).
[[nodiscard]] int put(const Folder &folder, uint64_t ino, std::string_view value);

}  // namespace hx::carbon::spilled
