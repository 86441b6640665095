/* Thunar's menu provider: the plug-ins' menu for the selection, as Thunar's own menu items. */
#include "HorlixMenuQuery.h"

#include <thunarx/thunarx.h>

/* The instance adds nothing to GObject, since both menu callbacks ignore the provider they are
   called on. */
typedef struct {
    GObject parent;
} HorlixProvider;
typedef struct {
    GObjectClass parent;
} HorlixProviderClass;

/* Filled in by thunar_extension_initialize and handed out by address in
   thunar_extension_list_types, so it must outlive both calls. */
static GType horlixProviderType;
/* The THUNARX_DEFINE_TYPE_WITH_CODE macro below supplies the bodies of this function and the next. */
GType horlix_provider_get_type(void);
void horlix_provider_register_type(ThunarxProviderPlugin *plugin);
static void menuProviderInit(ThunarxMenuProviderIface *iface);

/* The interface is attached while the type is being registered, and menuProviderInit then fills
   its function table. */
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

static GObject *newItem(const char *name, const char *label, const char *tooltip)
{
    /* The last argument is the icon name; NULL gives an item without an icon. */
    return G_OBJECT(thunarx_menu_item_new(name, label, tooltip, NULL));
}

static GObject *newMenu(void)
{
    return G_OBJECT(thunarx_menu_new());
}

static void append(GObject *menu, GObject *item)
{
    thunarx_menu_append_item(THUNARX_MENU(menu), THUNARX_MENU_ITEM(item));
}

static void setSubmenu(GObject *item, GObject *menu)
{
    thunarx_menu_item_set_menu(THUNARX_MENU_ITEM(item), THUNARX_MENU(menu));
}

/* Returns a new reference, as HxNativeKit requires, so whoever calls through the kit has to
   release it. */
static GFile *location(gpointer fileInfo)
{
    return thunarx_file_info_get_location(THUNARX_FILE_INFO(fileInfo));
}

/* The initialisers are positional and must follow the field order of HxNativeKit. */
static const HxNativeKit kit = {newItem, newMenu, append, setSubmenu, location};

static GList *fileMenuItems(ThunarxMenuProvider *provider, GtkWidget *window, GList *files)
{
    (void)provider;
    (void)window;
    return HxNativeMenuItems(&kit, files, FALSE);
}

/* A right-click on a folder's background: the folder itself is the selection. */
static GList *folderMenuItems(ThunarxMenuProvider *provider, GtkWidget *window, ThunarxFileInfo *folder)
{
    (void)provider;
    (void)window;
    /* A list node on the stack stands in for a selection of one. It is valid only during the call
       below, and neither the node nor the borrowed folder may be freed through it. */
    GList one = {folder, NULL, NULL};
    return HxNativeMenuItems(&kit, &one, TRUE);
}

/* Selections and folder backgrounds arrive through separate entries, but both end in
   HxNativeMenuItems and differ there only in the last argument, which keeps their item names
   apart. */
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
    /* The macros are fixed when the module is compiled, while the function belongs to the thunarx
       library loaded at run time. It returns NULL when the two fit, otherwise a message that the
       library owns. */
    const gchar *mismatch = thunarx_check_version(THUNARX_MAJOR_VERSION, THUNARX_MINOR_VERSION, THUNARX_MICRO_VERSION);
    if (mismatch) {
        g_message("horlix: this module was built for another Thunar: %s", mismatch);
        /* Leaving here means the module is not made resident and no type is registered. */
        return;
    }
    /* The module stays loaded: the spawned hosts' child watches call back into it. */
    thunarx_provider_plugin_set_resident(plugin, TRUE);
    /* Registering must precede the get_type call, which has no valid type to return before it. */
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
