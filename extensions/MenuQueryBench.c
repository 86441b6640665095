/* The right-click cost of the native menu modules: the host asked for one item's menu exactly
 * as the modules ask it (HxMenuQuery), timed over many runs. bench/menu-query.sh runs it. */
#include "HorlixMenuQuery.h"

#include <glib/gstdio.h>

#include <stdio.h>
#include <stdlib.h>

/* Comparing rather than subtracting keeps close timings apart: 1.2 - 0.8 cut down to an int would
   be 0, and qsort would take the two for equal. */
static int compareDoubles(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

/* Exit status: 0 when the median is under 30 ms, 1 when it is not or a query gives an unexpected
   menu, 2 when no host is named. */
int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s HOST [RUNS]\n", argv[0]);
        return 2;
    }
    int runs = argc > 2 ? atoi(argv[2]) : 50;
    if (runs < 1)
        runs = 1;
    g_autofree char *dir = g_dir_make_tmp("horlix-menu-bench-XXXXXX", NULL);
    g_autofree char *file = g_build_filename(dir, "one.txt", NULL);
    g_file_set_contents(file, "x", 1, NULL);
    const char *paths[] = {file, NULL};
    double *ms = g_new(double, runs);
    for (int i = -1; i < runs; ++i) {  /* one warm-up run, not counted */
        char *problem = NULL;
        gint64 start = g_get_monotonic_time();
        GPtrArray *menu = HxMenuQuery(argv[1], paths, 5000, &problem);
        gint64 took = g_get_monotonic_time() - start;
        /* A NULL menu and one with a second top-level item, such as the host's undo item, both
           leave top NULL, so the check below covers them too. */
        const HxMenuItem *top = menu && menu->len == 1 ? g_ptr_array_index(menu, 0) : NULL;
        if (!top || !top->submenu || top->submenu->len != 2) {
            fprintf(stderr, "run %d: not the menu of one item (Touch with two commands): %s\n", i,
                    problem ? problem : "another menu");
            return 1;
        }
        g_ptr_array_unref(menu);
        /* The clock counts microseconds, so 12345 is stored as 12.345 ms. The warm-up run has
           index -1 and must not reach the array. */
        if (i >= 0)
            ms[i] = took / 1000.0;
        while (g_main_context_iteration(NULL, FALSE)) {  /* collect the ended hosts */
        }
    }
    qsort(ms, runs, sizeof *ms, compareDoubles);
    /* With 50 runs this is index 25, the upper of the two middle values; p95 below is index 47. */
    double median = ms[runs / 2];
    printf("menu query for one item, %d runs: min %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms\n", runs, ms[0],
           median, ms[(runs * 95) / 100 < runs ? (runs * 95) / 100 : runs - 1], ms[runs - 1]);
    printf("budget 30 ms (median): %s\n", median < 30.0 ? "met" : "NOT met");
    g_unlink(file);
    g_rmdir(dir);
    g_free(ms);
    return median < 30.0 ? 0 : 1;
}
