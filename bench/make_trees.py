#!/usr/bin/env python3
"""Makes the benchmark's trees (empty files): make_trees.py ROOT KIND..., KIND one of
spread (100,000 files in 1,000 folders), flat (one folder, 100,000 files),
deep (1,000 nested folders, full path longer than PATH_MAX), million (1,000,000 files in
10,000 folders), small (10,000 files in 100 folders), one (a single empty file). An existing
tree is kept when its marker file says it is complete."""
import os
import sys

KINDS = {
    # kind: (folders, files per folder)
    "small": (100, 100),
    "spread": (1000, 100),
    "flat": (1, 100000),
    "million": (10000, 100),
}
DEEP_LEVELS = 1000
DEEP_NAME = "level-{:04d}"  # 10 bytes + "/" per level: about 11,000 bytes of path


def make_files(folder, count):
    for i in range(count):
        fd = os.open(os.path.join(folder, "f{:06d}".format(i)), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.close(fd)


def make(root, kind):
    tree = os.path.join(root, kind)
    marker = os.path.join(root, "." + kind + ".done")
    if os.path.exists(marker):
        return tree
    if os.path.exists(tree):
        os.system("rm -rf -- '%s'" % tree.replace("'", "'\\''"))
    if kind == "one":
        os.close(os.open(tree, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
        open(marker, "w").close()
        return tree
    os.makedirs(tree)
    if kind == "deep":
        # Made relative to a descriptor, one level at a time: the path outgrows PATH_MAX.
        fd = os.open(tree, os.O_RDONLY | os.O_DIRECTORY)
        for level in range(DEEP_LEVELS):
            name = DEEP_NAME.format(level)
            os.mkdir(name, dir_fd=fd)
            nfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nfd
        os.close(os.open("leaf", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
        os.close(fd)
    else:
        folders, files = KINDS[kind]
        if folders == 1:
            make_files(tree, files)
        else:
            for d in range(folders):
                folder = os.path.join(tree, "d{:05d}".format(d))
                os.mkdir(folder)
                make_files(folder, files)
    open(marker, "w").close()
    return tree


def count_items(tree):
    """Every object in the tree, the tree's own folder included."""
    n = 1
    if not os.path.isdir(tree):
        return n
    stack = [os.open(tree, os.O_RDONLY | os.O_DIRECTORY)]
    while stack:
        fd = stack.pop()
        with os.scandir(fd) as it:
            for e in it:
                n += 1
                if e.is_dir(follow_symlinks=False):
                    stack.append(os.open(e.name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd))
        os.close(fd)
    return n


if __name__ == "__main__":
    root = sys.argv[1]
    os.makedirs(root, exist_ok=True)
    for k in sys.argv[2:]:
        print(make(root, k))
