/*
 * Asks the host program which menu items it offers for the selected paths and turns the answer
 * into a file manager's native menu items. HxNativeMenuItems leads the way: HxMenuQuery starts the
 * host, reads its report of JSON lines from a pipe until "done", an error or the deadline, and
 * returns a tree of items, which nativeItem rebuilds through the kit's callbacks. The query blocks
 * its caller for as long as it reads. Activating a command starts the host afresh with the titles
 * and paths stored on the native item, so nothing of the query has to outlive it.
 */
#define _GNU_SOURCE
#include "HorlixMenuQuery.h"

#include <json-glib/json-glib.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* The host's menus nest no deeper than this (it reports deeper levels instead of following). */
enum { kMaxDepth = 16 };

/* The free function of the top array and of each submenu's array, so dropping the last reference
   to the top one frees the whole tree. */
static void freeItem(gpointer data)
{
    HxMenuItem *item = data;
    g_free(item->title);
    g_free(item->tooltip);
    if (item->submenu)
        g_ptr_array_unref(item->submenu);
    g_free(item);
}

/* A member of the type asked for, else NULL: the report is read, not trusted. */
static const char *stringMember(JsonObject *o, const char *name)
{
    /* The string belongs to the parser's tree and dies with it, so whatever is kept has to be
       copied. */
    JsonNode *node = json_object_get_member(o, name);
    return node && JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_STRING
               ? json_node_get_string(node)
               : NULL;
}

static JsonArray *arrayMember(JsonObject *o, const char *name)
{
    JsonNode *node = json_object_get_member(o, name);
    return node && JSON_NODE_HOLDS_ARRAY(node) ? json_node_get_array(node) : NULL;
}

/* The report's items; entries the host could not read (a "problem") are left out. */
static GPtrArray *itemsFromJson(JsonArray *array, int depth)
{
    GPtrArray *items = g_ptr_array_new_with_free_func(freeItem);
    guint n = json_array_get_length(array);
    for (guint i = 0; i < n; ++i) {
        JsonNode *node = json_array_get_element(array, i);
        JsonObject *o = JSON_NODE_HOLDS_OBJECT(node) ? json_node_get_object(node) : NULL;
        if (!o || json_object_has_member(o, "problem"))
            continue;
        /* A title is both the label and the key by which a command is chosen later, so an entry
           without one is of no use. */
        const char *title = stringMember(o, "title");
        if (!title || !*title)
            continue;
        JsonArray *sub = arrayMember(o, "submenu");
        /* Only the presence of commandID counts: it marks a command, but running one goes by its
           titles and never by this number. */
        if (!sub && !json_object_has_member(o, "commandID"))
            continue;
        /* Depth is 0 for the top level, so lists are read at depths 0 to 15. A submenu found at
           depth 15 gives 15 + 1 = 16 and is dropped whole, its parent item included. */
        if (sub && depth + 1 >= kMaxDepth)
            continue;
        HxMenuItem *item = g_new0(HxMenuItem, 1);
        item->title = g_strdup(title);
        if (sub)
            item->submenu = itemsFromJson(sub, depth + 1);
        g_ptr_array_add(items, item);
    }
    return items;
}

/* One report line: appends a "menu" event's items, takes the host's undo item; TRUE when the
 * report is complete. */
static gboolean takeLine(const char *line, GPtrArray *menu, HxMenuItem **undo, char **problem)
{
    g_autoptr(JsonParser) parser = json_parser_new();
    /* A line that is not a JSON object with an event name is skipped without ending the query; the
       next line may still be good. */
    if (!json_parser_load_from_data(parser, line, -1, NULL))
        return FALSE;
    JsonNode *root = json_parser_get_root(parser);
    if (!root || !JSON_NODE_HOLDS_OBJECT(root))
        return FALSE;
    JsonObject *o = json_node_get_object(root);
    const char *event = stringMember(o, "event");
    if (!event)
        return FALSE;
    JsonArray *array = arrayMember(o, "items");
    if (strcmp(event, "menu") == 0 && array) {
        GPtrArray *items = itemsFromJson(array, 0);
        for (guint i = 0; i < items->len; ++i)
            g_ptr_array_add(menu, g_ptr_array_index(items, i));
        /* The items now belong to menu. Without clearing the free function, the unref below would
           free them under it. */
        g_ptr_array_set_free_func(items, NULL);
        g_ptr_array_unref(items);
    } else if (strcmp(event, "undo-offered") == 0 && stringMember(o, "title") && !*undo) {
        /* Only the first offer with a title is taken. It stays outside menu until the report is
           complete, so that it can be put last. */
        const char *tooltip = stringMember(o, "tooltip");
        *undo = g_new0(HxMenuItem, 1);
        (*undo)->title = g_strdup(stringMember(o, "title"));
        (*undo)->tooltip = tooltip ? g_strdup(tooltip) : NULL;
        (*undo)->undo = TRUE;
    } else if (strcmp(event, "error") == 0) {
        /* TRUE only ends the reading here; the caller must look at *problem before it takes the
           report as good. */
        const char *message = stringMember(o, "message");
        *problem = g_strdup_printf("the host failed: %s", message ? message : "(no message)");
        return TRUE;
    }
    return strcmp(event, "done") == 0;
}

static gint64 nowMs(void)
{
    /* The monotonic clock, from microseconds to milliseconds, so that setting the system time
       cannot stretch or cut the deadline. */
    return g_get_monotonic_time() / 1000;
}

/* Its own process group, so that a host that has to be stopped goes with its plug-in's child. */
static void ownProcessGroup(gpointer unused)
{
    (void)unused;
    /* Runs in the child before the exec. The group's ID becomes the child's pid, which is what
       lets HxMenuQuery signal the whole group with -pid. */
    setpgid(0, 0);
}

static void reaped(GPid pid, gint status, gpointer unused)
{
    (void)status;
    (void)unused;
    g_spawn_close_pid(pid);
}

/* Collects the child without blocking: now when it has ended, else from the main loop. */
static void reapLater(GPid pid)
{
    /* 0 means that the child is still running; the watch then collects it once the default main
       context is iterated. Without either, the ended host would stay a zombie. */
    if (waitpid(pid, NULL, WNOHANG) == 0)
        g_child_watch_add(pid, reaped, NULL);
}

/* Returns a menu the caller releases with g_ptr_array_unref, possibly empty, or NULL with *problem
   set to a string the caller frees with g_free. */
GPtrArray *HxMenuQuery(const char *host, const char *const *paths, int timeoutMs, char **problem)
{
    *problem = NULL;
    if (!host || !paths || !paths[0]) {
        *problem = g_strdup("no host or no paths");
        return NULL;
    }
    int fds[2];
    /* Close-on-exec keeps both ends out of any program started meanwhile; the host gets its write
       end only through the mapping to descriptor 3 below. */
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *problem = g_strdup_printf("pipe: %s", g_strerror(errno));
        return NULL;
    }
    g_autoptr(GPtrArray) argv = g_ptr_array_new();
    /* /dev/fd/3 has to agree with targetFds below. The array holds borrowed pointers, hence no
       free function. */
    const char *fixed[] = {host, "--menu-only", "--driver", "scripted", "--report", "/dev/fd/3", "--"};
    for (size_t i = 0; i < G_N_ELEMENTS(fixed); ++i)
        g_ptr_array_add(argv, (gpointer)fixed[i]);
    for (const char *const *p = paths; *p; ++p)
        g_ptr_array_add(argv, (gpointer)*p);
    g_ptr_array_add(argv, NULL);
    /* Options meant for the entries' runs (a script, a choice) are not the query's. */
    g_auto(GStrv) env = g_environ_unsetenv(g_get_environ(), "HORLIX_HOST_OPTIONS");
    gint sourceFds[] = {fds[1]};
    gint targetFds[] = {3};
    GPid pid = 0;
    GError *error = NULL;
    gboolean started = g_spawn_async_with_pipes_and_fds(
        NULL, (const char *const *)argv->pdata, (const char *const *)env,
        G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
            G_SPAWN_STDERR_TO_DEV_NULL,
        ownProcessGroup, NULL, -1, -1, -1, sourceFds, targetFds, 1, &pid, NULL, NULL, NULL, &error);
    /* The host must hold the only write end: with this copy open, read would never report the end
       of the pipe when the host dies early. */
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        *problem = g_strdup_printf("the host could not be started: %s", error->message);
        g_error_free(error);
        return NULL;
    }

    GPtrArray *menu = g_ptr_array_new_with_free_func(freeItem);
    HxMenuItem *undo = NULL;
    GString *pending = g_string_new(NULL);
    gint64 deadline = nowMs() + timeoutMs;
    gboolean complete = FALSE;
    while (!complete && !*problem) {
        /* Worked out anew on each pass, so signals and partial reads do not extend the wait: with
           500 ms allowed and data after 200, the next poll gets at most 300. */
        gint64 left = deadline - nowMs();
        if (left <= 0) {
            *problem = g_strdup_printf("the host did not answer within %d ms", timeoutMs);
            break;
        }
        struct pollfd pfd = {fds[0], POLLIN, 0};
        int ready = poll(&pfd, 1, (int)left);
        if (ready < 0 && errno == EINTR)
            continue;
        /* On a timeout poll gives 0, and the check at the top of the loop then reports it. */
        if (ready <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        /* The end of the pipe without a "done" line is a failure even when items have arrived,
           since the menu could be cut short. */
        if (n <= 0) {
            *problem = g_strdup("the host ended before its report was complete");
            break;
        }
        g_string_append_len(pending, buf, n);
        char *newline;
        /* A read may end in mid-line or bring several lines. Full lines are taken one by one and
           the rest waits in pending: after one line and the start of a second, only that start
           remains. Anything behind "done" is left unread. */
        while (!complete && !*problem && (newline = memchr(pending->str, '\n', pending->len))) {
            *newline = '\0';
            complete = takeLine(pending->str, menu, &undo, problem);
            g_string_erase(pending, 0, newline - pending->str + 1);
        }
    }
    close(fds[0]);
    g_string_free(pending, TRUE);
    /* An "error" event sets complete as well as *problem, so both are tested. A host that finished
       its report is left to exit by itself. */
    if (!complete || *problem)
        kill(-pid, SIGKILL);
    reapLater(pid);
    if (*problem) {
        /* Not in menu yet, so the unref below would not free it. */
        if (undo)
            freeItem(undo);
        g_ptr_array_unref(menu);
        return NULL;
    }
    if (undo)
        g_ptr_array_add(menu, undo);
    return menu;
}

/* Starts the host and returns without waiting for it. The titles lead from the outermost submenu
   to the command, each behind its own --choose: "Dates" and "Now" for /tmp/a give --choose Dates
   --choose Now -- /tmp/a. Both lists must end in NULL; FALSE means that error is set. */
gboolean HxMenuRun(const char *host, const char *const *titles, const char *const *paths, GError **error)
{
    g_autoptr(GPtrArray) argv = g_ptr_array_new();
    g_ptr_array_add(argv, (gpointer)host);
    for (const char *const *t = titles; *t; ++t) {
        g_ptr_array_add(argv, (gpointer) "--choose");
        g_ptr_array_add(argv, (gpointer)*t);
    }
    g_ptr_array_add(argv, (gpointer) "--");
    for (const char *const *p = paths; *p; ++p)
        g_ptr_array_add(argv, (gpointer)*p);
    g_ptr_array_add(argv, NULL);
    /* No shell: the names go to the host as they are. GLib reaps the child itself. */
    return g_spawn_async(NULL, (char **)argv->pdata, NULL, G_SPAWN_STDIN_FROM_DEV_NULL, NULL, NULL, NULL, error);
}

gboolean HxMenuRunUndo(const char *host, GError **error)
{
    const char *argv[] = {host, "--undo", NULL};
    return g_spawn_async(NULL, (char **)argv, NULL, G_SPAWN_STDIN_FROM_DEV_NULL, NULL, NULL, NULL, error);
}

static void activated(GObject *item, gpointer unused)
{
    (void)unused;
    /* Missing titles mark the undo item, which nativeItem leaves without data. */
    const char *const *titles = g_object_get_data(item, "horlix-titles");
    const char *const *paths = g_object_get_data(item, "horlix-paths");
    GError *error = NULL;
    gboolean started = titles ? HxMenuRun(HxMenuHost(), titles, paths, &error) : HxMenuRunUndo(HxMenuHost(), &error);
    if (!started) {
        g_message("horlix: %s", error->message);
        g_error_free(error);
    }
}

/* One native item per menu item, each command remembering its title path and the paths. */
static GObject *nativeItem(const HxNativeKit *kit, const HxMenuItem *item, GPtrArray *titlePath, GStrv paths,
                          const char *scope)
{
    /* titlePath works as a stack: pushed here, popped before the return, so that siblings start
       from the same parent path. It borrows the titles from the menu. */
    g_ptr_array_add(titlePath, item->title);
    g_autoptr(GString) name = g_string_new(scope);
    if (item->undo) {
        g_string_append(name, "::undo");
    } else {
        /* The full path keeps equal titles in different submenus apart: scope "Horlix" with
           "Dates" and "Now" gives "Horlix::Dates::Now". */
        for (guint i = 0; i < titlePath->len; ++i)
            g_string_append_printf(name, "::%s", (const char *)g_ptr_array_index(titlePath, i));
    }
    g_autofree char *label = HxMenuMnemonicSafe(item->title);
    GObject *native = kit->newItem(name->str, label, item->tooltip ? item->tooltip : HxMenuTooltip());
    if (item->submenu) {
        GObject *menu = kit->newMenu();
        for (guint i = 0; i < item->submenu->len; ++i) {
            GObject *child = nativeItem(kit, g_ptr_array_index(item->submenu, i), titlePath, paths, scope);
            kit->append(menu, child);
            g_object_unref(child);
        }
        kit->setSubmenu(native, menu);
        g_object_unref(menu);
    } else {
        if (!item->undo) {
            /* Copies, because the menu and the paths are freed as soon as HxNativeMenuItems
               returns. The native item owns them and frees them with itself. */
            GStrv titles = g_new0(char *, titlePath->len + 1);
            for (guint i = 0; i < titlePath->len; ++i)
                titles[i] = g_strdup(g_ptr_array_index(titlePath, i));
            g_object_set_data_full(native, "horlix-titles", titles, (GDestroyNotify)g_strfreev);
            g_object_set_data_full(native, "horlix-paths", g_strdupv(paths), (GDestroyNotify)g_strfreev);
        }
        /* Only commands and the undo item get the signal; an item with a submenu runs nothing. */
        g_signal_connect(native, "activate", G_CALLBACK(activated), NULL);
    }
    g_ptr_array_remove_index(titlePath, titlePath->len - 1);
    return native;
}

/* Returns a new list of new items for the caller, in the host's order with undo last, or NULL when
   there is nothing to show. The cheap checks come first, so no host is started while the menus are
   off. */
GList *HxNativeMenuItems(const HxNativeKit *kit, GList *files, gboolean folderBackground)
{
    if (!files || !HxMenuEnabled() || !HxMenuHost())
        return NULL;
    g_autoptr(GPtrArray) paths = g_ptr_array_new_with_free_func(g_free);
    for (GList *f = files; f; f = f->next) {
        g_autoptr(GFile) location = kit->location(f->data);
        char *path = location ? g_file_get_path(location) : NULL;
        /* One object without a local path withdraws the whole menu, rather than letting a command
           act on part of the selection. */
        if (!path)
            return NULL;
        g_ptr_array_add(paths, path);
    }
    /* The terminator makes pdata usable as a string vector; g_free accepts it when the array is
       freed. */
    g_ptr_array_add(paths, NULL);
    char *problem = NULL;
    GPtrArray *menu = HxMenuQuery(HxMenuHost(), (const char *const *)paths->pdata, HxMenuTimeoutMs(), &problem);
    if (!menu) {
        g_message("horlix: no menu items: %s", problem);
        g_free(problem);
        return NULL;
    }
    GList *items = NULL;
    g_autoptr(GPtrArray) titlePath = g_ptr_array_new();
    /* Files makes one action of each item, named by it, for the selection's menu and the
     * folder's alike: the same name in both would run the one on the other's files. */
    const char *scope = folderBackground ? "Horlix-folder" : "Horlix";
    for (guint i = 0; i < menu->len; ++i)
        items = g_list_append(items, nativeItem(kit, g_ptr_array_index(menu, i), titlePath, (GStrv)paths->pdata, scope));
    g_ptr_array_unref(menu);
    return items;
}

const char *HxMenuHost(void)
{
    static char *host;
    if (host)
        return host;
    Dl_info info;
    /* Looks up this function's own address to learn which loaded module holds it; the host is then
       found relative to that module's directory. */
    if (!dladdr((void *)HxMenuHost, &info) || !info.dli_fname)
        return NULL;
    /* Links are resolved first, so a module linked into an extensions directory still leads to
       where it is really installed. */
    char *module = realpath(info.dli_fname, NULL);
    if (!module)
        return NULL;
    g_autofree char *dir = g_path_get_dirname(module);
    free(module);
    g_autofree char *joined = g_build_filename(dir, HORLIX_MODULE_TO_HOST, NULL);
    /* The trip through GFile tidies the path: "/a/b/../c" becomes "/a/c". The result is kept for
       the life of the process, while a failure above is tried again on the next call. */
    g_autoptr(GFile) file = g_file_new_for_path(joined);
    host = g_file_get_path(file);
    return host;
}

gboolean HxMenuEnabled(void)
{
    g_autofree char *path = g_build_filename(g_get_user_config_dir(), "horlix", "file-manager-menus", NULL);
    /* Only the file's existence counts, and it is tested on every call, so a change takes effect
       at the next menu. */
    return g_file_test(path, G_FILE_TEST_EXISTS);
}

int HxMenuTimeoutMs(void)
{
    const char *text = g_getenv("HORLIX_MENU_TIMEOUT_MS");
    if (text) {
        char *end = NULL;
        long ms = strtol(text, &end, 10);
        /* The whole text must be a number from 1 to 60000; "", "0", "500ms" and "60001" all fall
           back to 500. */
        if (end != text && *end == '\0' && ms > 0 && ms <= 60000)
            return (int)ms;
    }
    return 500;
}

const char *HxMenuTooltip(void)
{
    /* In order of preference, so the first language known here wins: "nl" before "de" gives
       German. The prefix test also covers forms such as "de_AT.UTF-8". */
    const char *const *languages = g_get_language_names();
    for (; *languages; ++languages) {
        if (g_str_has_prefix(*languages, "de"))
            return "Die Daten der ausgewählten Objekte setzen";
        if (g_str_has_prefix(*languages, "fr"))
            return "Définir les dates des éléments sélectionnés";
        if (g_str_has_prefix(*languages, "en") || strcmp(*languages, "C") == 0)
            break;
    }
    return "Set the dates of the selected items";
}

/* Doubles each underscore, which the toolkit would otherwise take as a mnemonic mark: "a_b"
   becomes "a__b". Going byte by byte is fine for UTF-8, where '_' never occurs inside a longer
   character. The caller frees the result with g_free. */
char *HxMenuMnemonicSafe(const char *title)
{
    GString *s = g_string_new(NULL);
    for (const char *c = title; *c; ++c) {
        if (*c == '_')
            g_string_append_c(s, '_');
        g_string_append_c(s, *c);
    }
    return g_string_free(s, FALSE);
}
