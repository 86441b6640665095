#include "CarbonCore/ErrnoStatus.h"

#include <Carbon/Files.h>

#include <cerrno>

namespace hx::carbon {

namespace {

struct ErrnoRow {
    int err;
    OSErr status;
};

// EPERM from an immutable or append-only item never reaches this table: the write paths check
// those flags first and answer fLckdErr. Left here, EPERM means "not the owner".
constexpr ErrnoRow kErrnoTable[] = {
    {0, noErr},
    {ENOENT, fnfErr},
    {ELOOP, fnfErr},  // a symbolic link where a folder was recorded: the folder is gone
    {ENOTDIR, dirNFErr},
    {EACCES, afpAccessDenied},
    {EPERM, afpAccessDenied},
    {EROFS, wrPermErr},
    {ENOSPC, dskFulErr},
    {EDQUOT, dskFulErr},
    {ENAMETOOLONG, bdNamErr},
    {EBUSY, fBsyErr},
    {ETXTBSY, fBsyErr},
    {ENOTEMPTY, fBsyErr},
    {EEXIST, dupFNErr},
    {ENOMEM, memFullErr},
    {EOPNOTSUPP, errFSOperationNotSupported},  // ENOTSUP is the same value on Linux
    {EINVAL, paramErr},
    {EXDEV, diffVolErr},
};

}  // namespace

OSErr statusFromErrno(int err)
{
    for (const ErrnoRow &row : kErrnoTable) {
        if (row.err == err)
            return row.status;
    }
    return ioErr;
}

}  // namespace hx::carbon
