// The undo journal, read back by horlix-host --undo: a damaged or hostile file must not crash
// the reader, and every path it hands on is one the file spelt out.
#include "HostJournal.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t records = 0;
    hxhost::JournalContents c = hxhost::DecodeJournal(data, size, [&](const hxhost::JournalRecord &r) {
        ++records;
        if (r.path.find('\0') != std::string::npos || r.path.size() > size || r.before.modNsec >= 1000000000u ||
            r.after.accessNsec >= 1000000000u)
            __builtin_trap();
    });
    if (c.records != records || (c.badHeader && records != 0))
        __builtin_trap();
    return 0;
}
