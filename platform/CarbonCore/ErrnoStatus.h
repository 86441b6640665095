// Failed Linux calls as the status a user of the original platform would see.
#pragma once

#include <MacTypes.h>

namespace hx::carbon {

// The File Manager code for errno err (0 gives noErr); the one table every manager here uses.
OSErr statusFromErrno(int err);

}  // namespace hx::carbon
