/* What the native file-manager modules share: asking the host for the plug-ins' menu of a
 * selection, and running the host on the item a person chose. No plug-in code runs in the
 * file manager's process: the host runs as a process of its own, as for every other entry. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* One item of the plug-ins' menu: a command, or a submenu of further items. */
typedef struct {
    char *title;         /* UTF-8, as the plug-in gave it (already in the user's language) */
    GPtrArray *submenu;  /* of HxMenuItem; NULL for a command */
} HxMenuItem;

/* Asks host for the menu of paths (--menu-only, its report on a pipe) and waits at most
 * timeoutMs for the answer. Returns the top-level items (owned by the caller:
 * g_ptr_array_unref), or NULL with *problem set (g_free) when the host failed, took longer
 * or the menu could not be read; a host that is still running then is killed. */
GPtrArray *HxMenuQuery(const char *host, const char *const *paths, int timeoutMs, char **problem);

/* Starts host on paths with one --choose per title, and does not wait for it. */
gboolean HxMenuRun(const char *host, const char *const *titles, const char *const *paths, GError **error);

/* The host beside this module: <prefix>/bin/horlix-host for a module under <prefix>.
 * NULL when the module's own path cannot be found. Owned by the module. */
const char *HxMenuHost(void);

/* The user switched the native menus on (horlix-integrate install). */
gboolean HxMenuEnabled(void);

/* How long a right-click waits for the host: $HORLIX_MENU_TIMEOUT_MS, else 500 ms. */
int HxMenuTimeoutMs(void);

/* The module's own text for a menu item's tooltip, in the user's language. */
const char *HxMenuTooltip(void);

/* A title as a GTK mnemonic label shows it: underscores doubled. g_free the result. */
char *HxMenuMnemonicSafe(const char *title);

G_END_DECLS
