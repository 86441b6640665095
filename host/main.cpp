/*
 * Passes the command line unchanged to hxhost::Main, whose result becomes the exit status.
 */
#include "HostRun.h"

int main(int argc, char **argv)
{
    return hxhost::Main(argc, argv);
}
