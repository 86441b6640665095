// GNOME Files' menu module through its extension interface, as Files loads and calls it: the
// module from an install into a scratch prefix, opened with GModule, its provider type
// registered in a type module, asked for the items of file-info objects, and an item activated.
// Files itself (GTK 4) is not run here; the menu items are the extension library's own objects.
#include "common/TestSupport.h"
#include "desktop/DesktopSupport.h"

#include <gtest/gtest.h>

#include <gmodule.h>
#include <nautilus-extension.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace hxtest {
namespace {

// A file-info object of the test's own: all the module asks of one is its location.
struct TestFileInfo {
    GObject parent;
    GFile *location;
};
struct TestFileInfoClass {
    GObjectClass parent;
};
GType test_file_info_get_type();
GFile *testFileInfoLocation(NautilusFileInfo *info)
{
    return G_FILE(g_object_ref(reinterpret_cast<TestFileInfo *>(info)->location));
}
void testFileInfoInterfaceInit(gpointer iface, gpointer)
{
    static_cast<NautilusFileInfoInterface *>(iface)->get_location = testFileInfoLocation;
}
void testFileInfoFinalize(GObject *object)
{
    g_clear_object(&reinterpret_cast<TestFileInfo *>(object)->location);
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}
void testFileInfoClassInit(gpointer klass, gpointer)
{
    G_OBJECT_CLASS(klass)->finalize = testFileInfoFinalize;
}
GType test_file_info_get_type()
{
    static GType type = 0;
    if (!type) {
        GTypeInfo info{};
        info.class_size = sizeof(TestFileInfoClass);
        info.class_init = testFileInfoClassInit;
        info.instance_size = sizeof(TestFileInfo);
        type = g_type_register_static(G_TYPE_OBJECT, "HorlixTestFileInfo", &info, GTypeFlags(0));
        GInterfaceInfo iface{};
        iface.interface_init = testFileInfoInterfaceInit;
        g_type_add_interface_static(type, NAUTILUS_TYPE_FILE_INFO, &iface);
    }
    return type;
}
GObject *newFileInfo(GFile *location)
{
    auto *info = reinterpret_cast<TestFileInfo *>(g_object_new(test_file_info_get_type(), nullptr));
    info->location = location;
    return G_OBJECT(info);
}

// A type module that loads nothing itself: the test has opened the module already.
struct TestTypeModule {
    GTypeModule parent;
};
struct TestTypeModuleClass {
    GTypeModuleClass parent;
};
gboolean typeModuleLoad(GTypeModule *)
{
    return TRUE;
}
void typeModuleUnload(GTypeModule *)
{
}
void typeModuleClassInit(gpointer klass, gpointer)
{
    G_TYPE_MODULE_CLASS(klass)->load = typeModuleLoad;
    G_TYPE_MODULE_CLASS(klass)->unload = typeModuleUnload;
}
GType testTypeModuleType()
{
    static GType type = 0;
    if (!type) {
        GTypeInfo info{};
        info.class_size = sizeof(TestTypeModuleClass);
        info.class_init = typeModuleClassInit;
        info.instance_size = sizeof(TestTypeModule);
        type = g_type_register_static(G_TYPE_TYPE_MODULE, "HorlixTestTypeModule", &info, GTypeFlags(0));
    }
    return type;
}

// What a menu item shows: its label, and its submenu's items, as the extension library has them.
struct Shown {
    std::string label;
    std::vector<Shown> submenu;
    NautilusMenuItem *item = nullptr;  // borrowed from the list the test holds
};
std::vector<Shown> shown(GList *items)
{
    std::vector<Shown> out;
    for (GList *l = items; l; l = l->next) {
        Shown s;
        s.item = NAUTILUS_MENU_ITEM(l->data);
        char *label = nullptr;
        NautilusMenu *menu = nullptr;
        g_object_get(l->data, "label", &label, "menu", &menu, nullptr);
        s.label = label ? label : "";
        g_free(label);
        if (menu) {
            GList *children = nautilus_menu_get_items(menu);
            s.submenu = shown(children);
            nautilus_menu_item_list_free(children);  // the menu keeps its own references
            g_object_unref(menu);
        }
        out.push_back(s);
    }
    return out;
}

// The installed module, loaded once for the whole binary, with a home and configuration of its own.
class NautilusModule : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        prefix_ = *dir_ / "prefix";
        Command install{{"cmake", "--install", HORLIX_BUILD_DIR, "--prefix", prefix_}, {}, {}, ""};
        std::string out;
        ASSERT_EQ(0, RunCommand(install, 120, &out)) << out;
        std::string home = dir_->makeDir("home");
        // Before GLib first reads them.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("HORLIX_PLUGIN_PATH");
        unsetenv("HORLIX_HOST_OPTIONS");
        setenv("HORLIX_MENU_TIMEOUT_MS", "20000", 1);  // a sanitizer build's host is slow
        // A critical or a warning from the module (or from a library it misuses) fails the test.
        g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR));
        Command integrate{{prefix_ + "/bin/horlix-integrate", "install"}, {}, {}, ""};
        ASSERT_EQ(0, RunCommand(integrate, 30, &out)) << out;
        module_ = g_module_open((prefix_ + "/lib/horlix/nautilus/horlix-nautilus.so").c_str(), G_MODULE_BIND_LOCAL);
        ASSERT_NE(nullptr, module_) << g_module_error();
        void (*initialize)(GTypeModule *) = nullptr;
        void (*listTypes)(const GType **, int *) = nullptr;
        ASSERT_TRUE(g_module_symbol(module_, "nautilus_module_initialize", reinterpret_cast<gpointer *>(&initialize)));
        ASSERT_TRUE(g_module_symbol(module_, "nautilus_module_list_types", reinterpret_cast<gpointer *>(&listTypes)));
        typeModule_ = G_TYPE_MODULE(g_object_new(testTypeModuleType(), nullptr));
        g_type_module_set_name(typeModule_, "horlix-nautilus");
        initialize(typeModule_);
        const GType *types = nullptr;
        int count = 0;
        listTypes(&types, &count);
        ASSERT_EQ(1, count);
        ASSERT_TRUE(g_type_is_a(types[0], NAUTILUS_TYPE_MENU_PROVIDER));
        provider_ = NAUTILUS_MENU_PROVIDER(g_object_new(types[0], nullptr));
    }

    // Every test starts with no touch to undo.
    void SetUp() override
    {
        Command clear{{"rm", "-rf", journals()}, {}, {}, ""};
        ASSERT_EQ(0, RunCommand(clear, 30));
    }

    // Where the host keeps its undo journals.
    static std::string journals()
    {
        const char *state = getenv("XDG_STATE_HOME");
        return (state && *state ? std::string(state) : std::string(getenv("HOME")) + "/.local/state") + "/horlix";
    }

    // Whether, within timeoutSeconds, there are journals and no host holds the lock of any.
    static bool journalsUnlocked(int timeoutSeconds)
    {
        for (int i = 0; i < timeoutSeconds * 10; ++i, usleep(100 * 1000)) {
            DIR *d = opendir(journals().c_str());
            if (!d)
                continue;
            int seen = 0, locked = 0;
            while (dirent *e = readdir(d)) {
                if (e->d_type != DT_REG)
                    continue;
                ++seen;
                int fd = open((journals() + "/" + e->d_name).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
                    ++locked;
                if (fd >= 0)
                    close(fd);
            }
            closedir(d);
            if (seen > 0 && locked == 0)
                return true;
        }
        return false;
    }

    // The module's items for these paths (or URIs), as Files asks for them.
    static GList *itemsFor(const std::vector<std::string> &where)
    {
        GList *files = nullptr;
        for (const std::string &w : where)
            files = g_list_append(files, newFileInfo(w[0] == '/' ? g_file_new_for_path(w.c_str())
                                                                 : g_file_new_for_uri(w.c_str())));
        GList *items = nautilus_menu_provider_get_file_items(provider_, files);
        g_list_free_full(files, g_object_unref);
        return items;
    }

    // The module stays loaded until the process ends; its installed copy goes with the folder.
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string file(const std::string &name)
    {
        std::string path = dir_->makeFile("files/" + name, name);
        struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
        utimensat(AT_FDCWD, path.c_str(), old, 0);
        return path;
    }

    static TempDir *dir_;
    static std::string prefix_;
    static GModule *module_;
    static GTypeModule *typeModule_;
    static NautilusMenuProvider *provider_;
};
TempDir *NautilusModule::dir_;
std::string NautilusModule::prefix_;
GModule *NautilusModule::module_;
GTypeModule *NautilusModule::typeModule_;
NautilusMenuProvider *NautilusModule::provider_;

// The plug-in's menu, titled as the plug-in titles it in the user's language, nested as it
// nests it; nothing for what the host cannot be given.
TEST_F(NautilusModule, ItemsAreThePlugInsMenuForTheSelection)
{
    std::string a = file("a.txt"), b = file("b.txt");
    struct Row {
        const char *what;
        std::vector<std::string> where;
        const char *language;
        std::vector<std::string> top;      // top-level labels
        std::vector<std::string> submenu;  // the first item's submenu; "Set to " / "Setzen auf " a prefix
    } rows[] = {
        {"one file", {a}, "en", {"Touch"}, {"Touch...", "Set to "}},
        {"two files", {a, b}, "en", {"Touch"}, {"Touch..."}},
        {"one file in German", {a}, "de", {"Zeitstempel"}, {"Zeitstempel \xC3\xA4ndern...", "Setzen auf "}},
        {"a file that is not local", {"http://example.invalid/x.txt"}, "en", {}, {}},
        {"a local and a remote file", {a, "http://example.invalid/x.txt"}, "en", {}, {}},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + row.what);
        setenv("LANGUAGE", row.language, 1);
        GList *items = itemsFor(row.where);
        std::vector<Shown> menu = shown(items);
        ASSERT_EQ(row.top.size(), menu.size());
        for (size_t t = 0; t < row.top.size(); ++t)
            EXPECT_EQ(row.top[t], menu[t].label);
        if (!menu.empty()) {
            ASSERT_EQ(row.submenu.size(), menu[0].submenu.size());
            for (size_t s = 0; s < row.submenu.size(); ++s)
                EXPECT_EQ(0u, menu[0].submenu[s].label.rfind(row.submenu[s], 0)) << menu[0].submenu[s].label;
            if (row.submenu.size() == 2) {
                EXPECT_NE(std::string::npos, menu[0].submenu[1].label.find(" -- ")) << menu[0].submenu[1].label;
            }
        }
        if (items)
            nautilus_menu_item_list_free(items);
    }
    unsetenv("LANGUAGE");
}

// Files makes one action of each item, named by it, for the selection's menu and the folder's
// background menu alike: a name in both would run the selection's choice on the folder.
TEST_F(NautilusModule, SelectionAndBackgroundItemsAreNamedApart)
{
    std::string a = file("named.txt");
    std::function<void(GList *, std::set<std::string> &)> names = [&](GList *items, std::set<std::string> &out) {
        for (GList *l = items; l; l = l->next) {
            char *name = nullptr;
            NautilusMenu *menu = nullptr;
            g_object_get(l->data, "name", &name, "menu", &menu, nullptr);
            out.insert(name ? name : "");
            g_free(name);
            if (menu) {
                GList *children = nautilus_menu_get_items(menu);
                names(children, out);
                nautilus_menu_item_list_free(children);
                g_object_unref(menu);
            }
        }
    };
    GList *selection = itemsFor({a});
    GObject *folder = newFileInfo(g_file_new_for_path(dir_->path().c_str()));
    GList *background = nautilus_menu_provider_get_background_items(provider_, NAUTILUS_FILE_INFO(folder));
    g_object_unref(folder);
    std::set<std::string> inSelection, inBackground;
    names(selection, inSelection);
    names(background, inBackground);
    EXPECT_EQ(3u, inSelection.size()) << "Touch, Touch..., Set to";
    EXPECT_EQ(3u, inBackground.size()) << "Touch, Touch..., Set to";
    for (const std::string &n : inSelection)
        EXPECT_EQ(0u, inBackground.count(n)) << n;
    nautilus_menu_item_list_free(selection);
    nautilus_menu_item_list_free(background);
}

// Choosing "Touch..." runs the host with that choice; the dialog is answered by a script here
// (there is no display), and the file's date on disk shows the command ran.
TEST_F(NautilusModule, ChoosingTouchRunsTheHostOnTheSelection)
{
    std::string a = file("chosen.txt");
    std::string script = dir_->makeFile("ok.json", R"({"actions": [{"press": "ok"}]})");
    GList *items = itemsFor({a});
    std::vector<Shown> menu = shown(items);
    ASSERT_EQ(1u, menu.size());
    ASSERT_FALSE(menu[0].submenu.empty());
    ASSERT_EQ("Touch...", menu[0].submenu[0].label);
    setenv("HORLIX_HOST_OPTIONS", ("--script\n" + script).c_str(), 1);
    time_t before = time(nullptr);
    nautilus_menu_item_activate(menu[0].submenu[0].item);
    unsetenv("HORLIX_HOST_OPTIONS");
    struct stat st {};
    for (int i = 0; i < 300 && (stat(a.c_str(), &st) != 0 || st.st_mtime < before - 1); ++i)
        usleep(100 * 1000);
    EXPECT_GE(st.st_mtime, before - 1) << "the host touched the file";
    nautilus_menu_item_list_free(items);
}

// "Undo Last Touch" follows the plug-in's menu only while there is a touch to undo, titled in
// the user's language; choosing it puts back the dates the touch wrote.
TEST_F(NautilusModule, UndoLastTouchIsOfferedAfterATouchAndPutsItsDatesBack)
{
    std::string a = file("undone.txt");
    auto labels = [&](const char *language) {
        setenv("LANGUAGE", language, 1);
        GList *items = itemsFor({a});
        std::vector<std::string> out;
        for (const Shown &s : shown(items))
            out.push_back(s.label);
        if (items)
            nautilus_menu_item_list_free(items);
        unsetenv("LANGUAGE");
        return out;
    };
    EXPECT_EQ(std::vector<std::string>{"Touch"}, labels("en")) << "nothing to undo yet";

    std::string script = dir_->makeFile("ok-undo.json", R"({"actions": [{"press": "ok"}]})");
    GList *items = itemsFor({a});
    std::vector<Shown> menu = shown(items);
    ASSERT_FALSE(menu.empty());
    ASSERT_FALSE(menu[0].submenu.empty());
    setenv("HORLIX_HOST_OPTIONS", ("--script\n" + script).c_str(), 1);
    time_t before = time(nullptr);
    nautilus_menu_item_activate(menu[0].submenu[0].item);
    unsetenv("HORLIX_HOST_OPTIONS");
    nautilus_menu_item_list_free(items);
    struct stat st {};
    for (int i = 0; i < 300 && (stat(a.c_str(), &st) != 0 || st.st_mtime < before - 1); ++i)
        usleep(100 * 1000);
    ASSERT_GE(st.st_mtime, before - 1) << "the host touched the file";
    // The menu offers undo as soon as the journal is there; undoing needs it complete, once its
    // host has ended and let go of its lock.
    ASSERT_TRUE(journalsUnlocked(30)) << "the touch's host ended";
    std::vector<std::string> shownNow;
    for (int i = 0; i < 100; ++i) {
        shownNow = labels("en");
        if (shownNow.size() == 2)
            break;
        usleep(100 * 1000);
    }
    EXPECT_EQ((std::vector<std::string>{"Touch", "Undo Last Touch"}), shownNow);
    EXPECT_EQ((std::vector<std::string>{"Zeitstempel", "Letzte Zeitstempeländerung widerrufen"}), labels("de"));
    EXPECT_EQ((std::vector<std::string>{"Horodatage", "Annuler le dernier horodatage"}), labels("fr"));

    items = itemsFor({a});
    menu = shown(items);
    ASSERT_EQ(2u, menu.size());
    nautilus_menu_item_activate(menu[1].item);
    nautilus_menu_item_list_free(items);
    for (int i = 0; i < 300 && (stat(a.c_str(), &st) != 0 || st.st_mtime != 978307200); ++i)
        usleep(100 * 1000);
    EXPECT_EQ(978307200, st.st_mtime) << "undo put the date before the touch back";
    for (int i = 0; i < 100 && labels("en").size() != 1; ++i)
        usleep(100 * 1000);
    EXPECT_EQ(std::vector<std::string>{"Touch"}, labels("en")) << "undone: nothing left to undo";
}

// A host that fails, hangs or talks nonsense, and a user who has not switched the menu on:
// no items, and the call returns (a hanging host is stopped at the module's bound).
TEST_F(NautilusModule, NoItemsWithoutAWorkingHostOrTheUsersSwitch)
{
    std::string a = file("c.txt");
    std::string host = prefix_ + "/bin/horlix-host";
    ASSERT_EQ(0, rename(host.c_str(), (host + ".real").c_str()));
    struct Row {
        const char *what;
        const char *script;  // the host's stand-in; NULL: the real host
        bool switchedOn;
    } rows[] = {
        {"host fails", "#!/bin/sh\nexit 3\n", true},
        {"host hangs", "#!/bin/sh\nexec sleep 60\n", true},
        {"host answers nonsense", "#!/bin/sh\necho '{\"event\":\"menu\",\"items\":7}' >&3\nexec sleep 60\n", true},
        {"switched off", nullptr, false},
    };
    std::string switchFile = std::string(getenv("XDG_CONFIG_HOME")) + "/horlix/file-manager-menus";
    std::string switchText = ReadFile(switchFile);
    setenv("HORLIX_MENU_TIMEOUT_MS", "300", 1);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].what);
        unlink(host.c_str());
        if (rows[i].script) {
            std::ofstream(host) << rows[i].script;
            chmod(host.c_str(), 0755);
        } else {
            ASSERT_EQ(0, symlink((host + ".real").c_str(), host.c_str()));
        }
        if (!rows[i].switchedOn)
            unlink(switchFile.c_str());
        EXPECT_EQ(nullptr, itemsFor({a}));
    }
    setenv("HORLIX_MENU_TIMEOUT_MS", "20000", 1);
    std::ofstream(switchFile) << switchText;
    unlink(host.c_str());
    ASSERT_EQ(0, rename((host + ".real").c_str(), host.c_str()));
    GList *items = itemsFor({a});
    EXPECT_EQ(1u, g_list_length(items)) << "the real host and the switch back: items again";
    nautilus_menu_item_list_free(items);
}

}  // namespace
}  // namespace hxtest
