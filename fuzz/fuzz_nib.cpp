// Nib files: the parser the toolbox reads a dialog's windows and controls with.
#include "HIToolbox/NibParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    hx::tb::NibDocument doc;
    hx::tb::ParseNib(reinterpret_cast<const char *>(data), size, &doc);
    return 0;
}
