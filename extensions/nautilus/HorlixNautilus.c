/* GNOME Files' menu provider: the plug-ins' menu for the selection, as Files' own menu items. */
#include "HorlixMenuQuery.h"

#include <nautilus-extension.h>

typedef struct {
    GObject parent;
} HorlixNautilusProvider;
typedef struct {
    GObjectClass parent;
} HorlixNautilusProviderClass;

static void menuProviderInit(NautilusMenuProviderInterface *iface);

G_DEFINE_DYNAMIC_TYPE_EXTENDED(HorlixNautilusProvider, horlix_nautilus_provider, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_MENU_PROVIDER, menuProviderInit))

static GType providerType;

static void horlix_nautilus_provider_class_init(HorlixNautilusProviderClass *klass)
{
    (void)klass;
}

static void horlix_nautilus_provider_class_finalize(HorlixNautilusProviderClass *klass)
{
    (void)klass;
}

static void horlix_nautilus_provider_init(HorlixNautilusProvider *provider)
{
    (void)provider;
}

static void activated(NautilusMenuItem *item, gpointer unused)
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
static NautilusMenuItem *nativeItem(const HxMenuItem *item, GPtrArray *titlePath, GStrv paths)
{
    g_ptr_array_add(titlePath, item->title);
    g_autoptr(GString) name = g_string_new("Horlix");
    for (guint i = 0; i < titlePath->len; ++i)
        g_string_append_printf(name, "::%s", (const char *)g_ptr_array_index(titlePath, i));
    g_autofree char *label = HxMenuMnemonicSafe(item->title);
    NautilusMenuItem *native = nautilus_menu_item_new(name->str, label, HxMenuTooltip(), NULL);
    if (item->submenu) {
        NautilusMenu *menu = nautilus_menu_new();
        for (guint i = 0; i < item->submenu->len; ++i) {
            NautilusMenuItem *child = nativeItem(g_ptr_array_index(item->submenu, i), titlePath, paths);
            nautilus_menu_append_item(menu, child);
            g_object_unref(child);
        }
        nautilus_menu_item_set_submenu(native, menu);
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
        g_autoptr(GFile) location = nautilus_file_info_get_location(f->data);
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

static GList *fileItems(NautilusMenuProvider *provider, GList *files)
{
    (void)provider;
    return itemsForFiles(files);
}

/* A right-click on a folder's background: the folder itself is the selection. */
static GList *backgroundItems(NautilusMenuProvider *provider, NautilusFileInfo *folder)
{
    (void)provider;
    GList one = {folder, NULL, NULL};
    return itemsForFiles(&one);
}

static void menuProviderInit(NautilusMenuProviderInterface *iface)
{
    iface->get_file_items = fileItems;
    iface->get_background_items = backgroundItems;
}

G_MODULE_EXPORT void nautilus_module_initialize(GTypeModule *module)
{
    /* The module stays loaded: the spawned hosts' child watches call back into it. */
    g_type_module_use(module);
    horlix_nautilus_provider_register_type(module);
    providerType = horlix_nautilus_provider_get_type();
}

G_MODULE_EXPORT void nautilus_module_shutdown(void)
{
}

G_MODULE_EXPORT void nautilus_module_list_types(const GType **types, int *num_types)
{
    *types = &providerType;
    *num_types = 1;
}
