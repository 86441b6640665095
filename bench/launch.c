/* Runs one command for the benchmark and says what it took, from a process small enough not to
 * count: a child forked from the Python driver carries the driver's pages until it execs, and the
 * kernel keeps that size as the child's peak (ru_maxrss), so a peak taken by the driver itself is
 * at least the driver's own. Here the command is forked from this small program instead.
 *
 *   horlix-launch RESULT COMMAND ARG...
 *
 * Writes "WALL_SECONDS PEAK_RSS_KIB STATUS" to the file RESULT: the time from fork to the end of
 * the command, ru_maxrss of the command and the children it waited for, and its exit status as a
 * shell gives it (128 + N for signal N). Exit status 0, or 2 when the command could not be run. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: horlix-launch RESULT COMMAND ARG...\n");
        return 2;
    }
    double start = now();
    pid_t pid = fork();
    if (pid < 0) {
        perror("horlix-launch: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        perror("horlix-launch: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid) {
        perror("horlix-launch: wait4");
        return 2;
    }
    double wall = now() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE *f = fopen(argv[1], "w");
    if (!f || fprintf(f, "%.6f %ld %d\n", wall, ru.ru_maxrss, code) < 0 || fclose(f) != 0) {
        perror("horlix-launch: result");
        return 2;
    }
    return 0;
}
