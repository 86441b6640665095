/* Thunar's menu provider: the plug-ins' menu for the selection, as Thunar's own menu items. */
#include "HorlixMenuQuery.h"

#include <thunarx/thunarx.h>

typedef struct {
    GObject parent;
} HorlixProvider;
typedef struct {
    GObjectClass parent;
} HorlixProviderClass;

static GType horlixProviderType;
GType horlix_provider_get_type(void);
void horlix_provider_register_type(ThunarxProviderPlugin *plugin);
static void menuProviderInit(ThunarxMenuProviderIface *iface);

THUNARX_DEFINE_TYPE_WITH_CODE(HorlixProvider, horlix_provider, G_TYPE_OBJECT,
                              THUNARX_IMPLEMENT_INTERFACE(THUNARX_TYPE_MENU_PROVIDER, menuProviderInit))

static void horlix_provider_class_init(HorlixProviderClass *klass)
{
    (void)klass;
}

static void horlix_provider_init(HorlixProvider *provider)
{
    (void)provider;
}

static void activated(ThunarxMenuItem *item, gpointer unused)
{
    (void)unused;
    const char *const *titles = g_object_get_data(G_OBJECT(item), "horlix-titles");
    const char *const *paths = g_object_get_data(G_OBJECT(item), "horlix-paths");
    GError *error = NULL;
    if (!HxMenuRun(HxMenuHost(), titles, paths, &error)) {
        g_message("horlix: %s", error->message);
        g_error_free(error);
    }
}

/* One native item per menu item, each command remembering its title path and the paths. */
static ThunarxMenuItem *nativeItem(const HxMenuItem *item, GPtrArray *titlePath, GStrv paths)
{
    g_ptr_array_add(titlePath, item->title);
    g_autoptr(GString) name = g_string_new("Horlix");
    for (guint i = 0; i < titlePath->len; ++i)
        g_string_append_printf(name, "::%s", (const char *)g_ptr_array_index(titlePath, i));
    g_autofree char *label = HxMenuMnemonicSafe(item->title);
    ThunarxMenuItem *native = thunarx_menu_item_new(name->str, label, HxMenuTooltip(), NULL);
    if (item->submenu) {
        ThunarxMenu *menu = thunarx_menu_new();
        for (guint i = 0; i < item->submenu->len; ++i) {
            ThunarxMenuItem *child = nativeItem(g_ptr_array_index(item->submenu, i), titlePath, paths);
            thunarx_menu_append_item(menu, child);
            g_object_unref(child);
        }
        thunarx_menu_item_set_menu(native, menu);
        g_object_unref(menu);
    } else {
        GStrv titles = g_new0(char *, titlePath->len + 1);
        for (guint i = 0; i < titlePath->len; ++i)
            titles[i] = g_strdup(g_ptr_array_index(titlePath, i));
        g_object_set_data_full(G_OBJECT(native), "horlix-titles", titles, (GDestroyNotify)g_strfreev);
        g_object_set_data_full(G_OBJECT(native), "horlix-paths", g_strdupv(paths), (GDestroyNotify)g_strfreev);
        g_signal_connect(native, "activate", G_CALLBACK(activated), NULL);
    }
    g_ptr_array_remove_index(titlePath, titlePath->len - 1);
    return native;
}

/* Items only for local files, and none at all when the host fails or is slow. */
static GList *itemsForFiles(GList *files)
{
    if (!files || !HxMenuEnabled() || !HxMenuHost())
        return NULL;
    g_autoptr(GPtrArray) paths = g_ptr_array_new_with_free_func(g_free);
    for (GList *f = files; f; f = f->next) {
        g_autoptr(GFile) location = thunarx_file_info_get_location(f->data);
        char *path = location ? g_file_get_path(location) : NULL;
        if (!path)
            return NULL;
        g_ptr_array_add(paths, path);
    }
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
    for (guint i = 0; i < menu->len; ++i)
        items = g_list_append(items, nativeItem(g_ptr_array_index(menu, i), titlePath, (GStrv)paths->pdata));
    g_ptr_array_unref(menu);
    return items;
}

static GList *fileMenuItems(ThunarxMenuProvider *provider, GtkWidget *window, GList *files)
{
    (void)provider;
    (void)window;
    return itemsForFiles(files);
}

/* A right-click on a folder's background: the folder itself is the selection. */
static GList *folderMenuItems(ThunarxMenuProvider *provider, GtkWidget *window, ThunarxFileInfo *folder)
{
    (void)provider;
    (void)window;
    GList one = {folder, NULL, NULL};
    return itemsForFiles(&one);
}

static void menuProviderInit(ThunarxMenuProviderIface *iface)
{
    iface->get_file_menu_items = fileMenuItems;
    iface->get_folder_menu_items = folderMenuItems;
}

G_MODULE_EXPORT void thunar_extension_initialize(ThunarxProviderPlugin *plugin);
G_MODULE_EXPORT void thunar_extension_shutdown(void);
G_MODULE_EXPORT void thunar_extension_list_types(const GType **types, gint *n_types);

G_MODULE_EXPORT void thunar_extension_initialize(ThunarxProviderPlugin *plugin)
{
    const gchar *mismatch = thunarx_check_version(THUNARX_MAJOR_VERSION, THUNARX_MINOR_VERSION, THUNARX_MICRO_VERSION);
    if (mismatch) {
        g_message("horlix: this module was built for another Thunar: %s", mismatch);
        return;
    }
    /* The module stays loaded: the spawned hosts' child watches call back into it. */
    thunarx_provider_plugin_set_resident(plugin, TRUE);
    horlix_provider_register_type(plugin);
    horlixProviderType = horlix_provider_get_type();
}

G_MODULE_EXPORT void thunar_extension_shutdown(void)
{
}

G_MODULE_EXPORT void thunar_extension_list_types(const GType **types, gint *n_types)
{
    *types = &horlixProviderType;
    *n_types = 1;
}
