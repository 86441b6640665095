/* GNOME Files' menu provider: the plug-ins' menu for the selection, as Files' own menu items. */
#include "HorlixMenuQuery.h"

#include <nautilus-extension.h>

/* The provider has no state of its own: the menu callbacks ignore the instance and work from the
   static kit. */
typedef struct {
    GObject parent;
} HorlixNautilusProvider;
typedef struct {
    GObjectClass parent;
} HorlixNautilusProviderClass;

static void menuProviderInit(NautilusMenuProviderInterface *iface);

/* The macro generates horlix_nautilus_provider_register_type and the get_type function used at
   start-up, and it needs the class_finalize function below even though that has nothing to
   release. */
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

static GObject *newItem(const char *name, const char *label, const char *tooltip)
{
    /* The last argument is the icon name; NULL gives an item without an icon. */
    return G_OBJECT(nautilus_menu_item_new(name, label, tooltip, NULL));
}

static GObject *newMenu(void)
{
    return G_OBJECT(nautilus_menu_new());
}

static void append(GObject *menu, GObject *item)
{
    nautilus_menu_append_item(NAUTILUS_MENU(menu), NAUTILUS_MENU_ITEM(item));
}

static void setSubmenu(GObject *item, GObject *menu)
{
    nautilus_menu_item_set_submenu(NAUTILUS_MENU_ITEM(item), NAUTILUS_MENU(menu));
}

/* The kit asks for a new reference here, and the Nautilus call already returns one, so no extra
   g_object_ref is needed. */
static GFile *location(gpointer fileInfo)
{
    return nautilus_file_info_get_location(NAUTILUS_FILE_INFO(fileInfo));
}

/* The initialisers are positional and must follow the field order of HxNativeKit. */
static const HxNativeKit kit = {newItem, newMenu, append, setSubmenu, location};

static GList *fileItems(NautilusMenuProvider *provider, GList *files)
{
    (void)provider;
    return HxNativeMenuItems(&kit, files, FALSE);
}

/* A right-click on a folder's background: the folder itself is the selection. */
static GList *backgroundItems(NautilusMenuProvider *provider, NautilusFileInfo *folder)
{
    (void)provider;
    /* This one-element list lives on the stack and holds a borrowed folder, so it is valid only
       during the call below and must not be freed as a GList. */
    GList one = {folder, NULL, NULL};
    return HxNativeMenuItems(&kit, &one, TRUE);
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
    /* Registration has to come first: until then the get_type function returns 0, and that would
       be the type handed to Files. */
    horlix_nautilus_provider_register_type(module);
    providerType = horlix_nautilus_provider_get_type();
}

G_MODULE_EXPORT void nautilus_module_shutdown(void)
{
}

/* The caller gets a pointer to a static variable, which stays valid after the return; its value is
   set by nautilus_module_initialize. */
G_MODULE_EXPORT void nautilus_module_list_types(const GType **types, int *num_types)
{
    *types = &providerType;
    *num_types = 1;
}
