/* The benchmark's floor: the least a recursive touch must do, and nothing more. Per item, relative
 * to its folder's descriptor and never following a symbolic link: statx, a read of the creation
 * attribute, utimensat and, when a creation date is asked for and the attribute does not hold it
 * already, the attribute's write. The folder's own item is touched before its children. Linux
 * keeps no user attribute on links, FIFOs and devices (the platform keeps theirs in the folder's):
 * the floor gives them utimensat alone, which the trees measured do not hold anyway.
 *
 *   horlix-floor md-now TREE          modification (and access) date to now, in whole seconds
 *   horlix-floor cr+md EPOCH TREE     creation, modification and access dates to EPOCH
 *
 * Exit status 0 when every item was touched, 1 when any call failed (the first failure on
 * standard error), 2 for bad arguments. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* The *xattrat calls of Linux 6.13, which the C library does not wrap yet. */
#define SYS_SETXATTRAT 463
#define SYS_GETXATTRAT 464
struct xattr_args {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

/* The creation date as the platform keeps it on local file systems: version 1, then signed
 * 64-bit seconds since 1970, little-endian. */
static const char kCreationAttr[] = "user.horlix.creationdate";

static int creationWanted; /* cr+md */
static unsigned char creationValue[9];
static struct timespec times[2];
static int failed;

static void fail(const char *call, const char *name)
{
    if (!failed)
        fprintf(stderr, "horlix-floor: %s %s: %s\n", call, name, strerror(errno));
    failed = 1;
}

static void touchItem(int dirfd, const char *name, struct statx *st)
{
    if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, st) != 0) {
        fail("statx", name);
        st->stx_mode = 0;
        return;
    }
    int attributes = S_ISREG(st->stx_mode) || S_ISDIR(st->stx_mode);
    unsigned char held[16];
    long got = -1;
    if (attributes) {
        struct xattr_args get = {(uintptr_t)held, sizeof held, 0};
        got = syscall(SYS_GETXATTRAT, dirfd, name, AT_SYMLINK_NOFOLLOW, kCreationAttr, &get, sizeof get);
        if (got < 0 && errno != ENODATA)
            fail("getxattrat", name);
    }
    if (utimensat(dirfd, name, times, AT_SYMLINK_NOFOLLOW) != 0)
        fail("utimensat", name);
    if (attributes && creationWanted &&
        !(got == (long)sizeof creationValue && memcmp(held, creationValue, sizeof creationValue) == 0)) {
        struct xattr_args set = {(uintptr_t)creationValue, sizeof creationValue, 0};
        if (syscall(SYS_SETXATTRAT, dirfd, name, AT_SYMLINK_NOFOLLOW, kCreationAttr, &set, sizeof set) != 0)
            fail("setxattrat", name);
    }
}

/* Touches every child of the folder open at fd, and everything inside the child folders; one
 * descriptor open per level (the caller raised the limit), so that chains of any depth work. */
static void touchChildren(int fd)
{
    DIR *dir = fdopendir(fd);
    if (dir == NULL) {
        fail("fdopendir", "");
        close(fd);
        return;
    }
    struct dirent *e;
    while ((errno = 0, e = readdir(dir)) != NULL) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        struct statx st;
        touchItem(dirfd(dir), e->d_name, &st);
        if (S_ISDIR(st.stx_mode)) {
            int child = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                fail("openat", e->d_name);
            else
                touchChildren(child);
        }
    }
    if (errno != 0)
        fail("readdir", "");
    closedir(dir);
}

int main(int argc, char **argv)
{
    const char *tree;
    if (argc == 3 && strcmp(argv[1], "md-now") == 0) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        times[0].tv_sec = times[1].tv_sec = now.tv_sec;
        tree = argv[2];
    } else if (argc == 4 && strcmp(argv[1], "cr+md") == 0) {
        int64_t epoch = strtoll(argv[2], NULL, 10);
        times[0].tv_sec = times[1].tv_sec = (time_t)epoch;
        creationWanted = 1;
        creationValue[0] = 1;
        for (int i = 0; i < 8; ++i)
            creationValue[1 + i] = (unsigned char)((uint64_t)epoch >> (8 * i));
        tree = argv[3];
    } else {
        fprintf(stderr, "usage: horlix-floor md-now TREE | horlix-floor cr+md EPOCH TREE\n");
        return 2;
    }
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    struct statx st;
    touchItem(AT_FDCWD, tree, &st);
    if (S_ISDIR(st.stx_mode)) {
        int fd = open(tree, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            fail("open", tree);
        else
            touchChildren(fd);
    }
    return failed ? 1 : 0;
}
