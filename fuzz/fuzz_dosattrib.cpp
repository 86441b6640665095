// Samba's user.DOSATTRIB, as any user may leave it on a file: the parser must bound every read,
// and a creation time written into a blob it accepted must read back with every other byte kept.
#include "CarbonCore/CreationFormats.h"

#include <cstring>

using namespace hx::carbon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view blob(reinterpret_cast<const char *>(data), size);
    DosAttrib dos;
    if (!parseDosAttrib(blob, dos) || dos.createAt == 0)
        return 0;
    const uint64_t nt = 0x01D0123456789ABCull;
    std::string written = dosAttribWithCreateTime(blob, dos, nt);
    DosAttrib again;
    if (written.size() != blob.size() || !parseDosAttrib(written, again) || again.createTime != nt ||
        !again.createValid || again.version != dos.version || again.attrib != dos.attrib)
        __builtin_trap();
    for (size_t i = 0; i < size; ++i) {
        bool field = (i >= dos.createAt && i < dos.createAt + 8) || (i >= dos.flagsAt && i < dos.flagsAt + 4);
        if (!field && written[i] != blob[i])
            __builtin_trap();  // a byte outside the creation time and its flag changed
    }
    return 0;
}
