// A plug-in executable whose factory never returns.
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) void *MyCMMFactory(void *, void *)
{
    for (;;)
        pause();
}
