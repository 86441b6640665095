// A plug-in executable whose factory ends the process with the status in $HORLIX_TEST_EXIT_STATUS,
// or by the signal in $HORLIX_TEST_EXIT_SIGNAL.
#include <csignal>
#include <cstdlib>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) void *MyCMMFactory(void *, void *)
{
    if (const char *sig = getenv("HORLIX_TEST_EXIT_SIGNAL")) {
        signal(atoi(sig), SIG_DFL);
        raise(atoi(sig));
    }
    const char *status = getenv("HORLIX_TEST_EXIT_STATUS");
    _exit(status ? atoi(status) : 0);
}
