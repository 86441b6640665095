/* What the native file-manager modules share: asking the host for the plug-ins' menu of a
 * selection, and running the host on the item a person chose. No plug-in code runs in the
 * file manager's process: the host runs as a process of its own, as for every other entry. */
#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

/* One item of the plug-ins' menu: a command, or a submenu of further items; or the host's own
 * "Undo Last Touch", offered when there is a touch to undo. */
typedef struct {
    char *title;         /* UTF-8, as the plug-in gave it (already in the user's language) */
    GPtrArray *submenu;  /* of HxMenuItem; NULL for a command */
    char *tooltip;       /* the host's text for it; NULL: the module's own */
    gboolean undo;       /* runs horlix-host --undo */
} HxMenuItem;

/* Asks host for the menu of paths (--menu-only, its report on a pipe) and waits at most
 * timeoutMs for the answer. Returns the top-level items, the host's undo item last when it
 * offers one (owned by the caller: g_ptr_array_unref), or NULL with *problem set (g_free) when
 * the host failed, took longer or the menu could not be read; a host that is still running then
 * is killed. */
GPtrArray *HxMenuQuery(const char *host, const char *const *paths, int timeoutMs, char **problem);

/* Starts host on paths with one --choose per title, and does not wait for it. */
gboolean HxMenuRun(const char *host, const char *const *titles, const char *const *paths, GError **error);

/* Starts host --undo, and does not wait for it. */
gboolean HxMenuRunUndo(const char *host, GError **error);

/* What a file manager's extension library calls its menu items, menus and file infos: the
 * one place where Thunar's and GNOME Files' modules differ. The items and menus are GObjects
 * with an "activate" signal on the items. */
typedef struct {
    GObject *(*newItem)(const char *name, const char *label, const char *tooltip);
    GObject *(*newMenu)(void);
    void (*append)(GObject *menu, GObject *item);
    void (*setSubmenu)(GObject *item, GObject *menu);
    GFile *(*location)(gpointer fileInfo); /* a new reference, or NULL */
} HxNativeKit;

/* The file manager's own menu items for the plug-ins' menu of files (a GList of file infos):
 * a list of new items (the caller owns them), NULL for anything but local files and when the
 * host fails or is slow. Choosing a command runs the host on those files. folderBackground:
 * the items are for a folder's background menu, named apart from a selection's. */
GList *HxNativeMenuItems(const HxNativeKit *kit, GList *files, gboolean folderBackground);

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
