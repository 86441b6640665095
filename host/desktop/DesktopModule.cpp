// The desktop driver's windows, drawn with GTK 3 on X11: a module of its own (see HostDesktop.h).
#include "HostDesktop.h"
#include "HostText.h"
#include "desktop/DesktopProgress.h"

#include <HorlixPlatform/Toolbox.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>

namespace hxhost {

namespace {

// GTK starts on first use, in the process that shows the windows: the host runs each
// plug-in in a child process of its own, and an X connection must not cross a fork.
bool EnsureGtk()
{
    static int state = 0;  // 0 not tried, 1 up, -1 failed
    if (state != 0)
        return state > 0;
    // The key map comes from the X server, so GTK must talk X11 even under Wayland.
    gdk_set_allowed_backends("x11");
    // The plug-in's console lines and number formats stay those of the C locale.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr) || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        state = -1;
        return false;
    }
    // The nib's frames are small by today's desktop standards: keep widgets inside them.
    GtkCssProvider *css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "#horlix-dialog entry { min-height: 0; padding-top: 1px; padding-bottom: 1px; }"
                                    "#horlix-dialog button { min-height: 0; padding-top: 1px; padding-bottom: 1px; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    state = 1;
    return true;
}

// Lets GTK finish what is queued (unmapping a closed window, say) before the host goes on.
void DrainEvents()
{
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// A window the person was not just clicking in (an alert after the dialog closed) asks for the
// keyboard at once: the focus request is timed "now", not by the last input event, which the
// X server would find older than the closing of the previous window and ignore.
gboolean FocusOnMap(GtkWidget *widget, GdkEvent *, gpointer)
{
    gdk_window_focus(gtk_widget_get_window(widget), GDK_CURRENT_TIME);
    return FALSE;
}

// ---- Clock fields in the user's order ---------------------------------------------------------

// The field's text as the person sees it, with where each model part (1..3) lies in it: the
// model lays it out in the current locale, the same one every other date shown follows.
struct ClockView {
    std::string text;
    std::array<int, 3> order{1, 2, 3};      // model part shown at display place 0..2
    std::array<hx::ClockPartSpan, 4> spans{};   // by model part; [0] unused
};

ClockView MakeClockView(const hx::ControlInfo &c)
{
    ClockView v;
    v.text = c.shownText;
    v.order = c.shownOrder;
    for (size_t part = 1; part <= 3 && part <= c.shownParts.size(); ++part)
        v.spans[part] = c.shownParts[part - 1];
    return v;
}

int PlaceOf(const ClockView &v, int part)
{
    for (int place = 0; place < 3; ++place)
        if (v.order[static_cast<size_t>(place)] == part)
            return place;
    return 0;
}

// ---- The dialog -------------------------------------------------------------------------------

struct Item {
    ControlRef ref = nullptr;
    hx::ControlKind kind = hx::ControlKind::StaticText;
    GtkWidget *widget = nullptr;  // NULL for a radio group: its buttons stand for it
    GtkWidget *frame = nullptr;   // the box of a check-box group
};

struct DialogView {
    WindowRef window = nullptr;
    GtkWidget *gtkWindow = nullptr;
    GMainLoop *loop = nullptr;
    std::vector<std::unique_ptr<Item>> items;
    bool updating = false;     // set while the view follows the model: GTK signals are not input
    bool clickFocus = false;   // a click already told the model which part takes the focus
};

// The view shows what the model holds now.
void Sync(DialogView *v)
{
    if (v->updating || v->gtkWindow == nullptr)
        return;
    v->updating = true;
    hx::WindowInfo w;
    if (hx::GetWindowInfo(v->window, &w))
        gtk_window_set_title(GTK_WINDOW(v->gtkWindow), w.title.empty() ? w.name.c_str() : w.title.c_str());
    for (const std::unique_ptr<Item> &item : v->items) {
        hx::ControlInfo c;
        if (item->widget == nullptr || !hx::GetControlInfo(item->ref, &c))
            continue;
        gtk_widget_set_visible(item->widget, c.visible);
        if (item->frame)
            gtk_widget_set_visible(item->frame, c.visible);
        gtk_widget_set_sensitive(item->widget, c.enabled);
        switch (c.kind) {
        case hx::ControlKind::CheckBox:
        case hx::ControlKind::CheckGroupBox:
        case hx::ControlKind::RadioButton:
            // A radio group with nothing selected cannot be shown by GTK; it keeps its last look.
            if (c.kind != hx::ControlKind::RadioButton || c.value != 0)
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(item->widget), c.value != 0);
            gtk_button_set_label(GTK_BUTTON(item->widget), c.title.c_str());
            break;
        case hx::ControlKind::PushButton:
            gtk_button_set_label(GTK_BUTTON(item->widget), c.title.c_str());
            break;
        case hx::ControlKind::DateField:
        case hx::ControlKind::TimeField: {
            ClockView cv = MakeClockView(c);
            GtkEntry *entry = GTK_ENTRY(item->widget);
            if (cv.text != gtk_entry_get_text(entry))
                gtk_entry_set_text(entry, cv.text.c_str());
            if (gtk_widget_has_focus(item->widget) && c.focusedPart >= 1 && c.focusedPart <= 3) {
                const hx::ClockPartSpan &s = cv.spans[static_cast<size_t>(c.focusedPart)];
                gtk_editable_select_region(GTK_EDITABLE(entry), static_cast<gint>(s.offset),
                                           static_cast<gint>(s.offset + s.length));
            } else {
                gtk_editable_select_region(GTK_EDITABLE(entry), 0, 0);
            }
            break;
        }
        case hx::ControlKind::StaticText:
            gtk_label_set_text(GTK_LABEL(item->widget), c.title.c_str());
            break;
        case hx::ControlKind::RadioGroup:
            break;
        }
    }
    v->updating = false;
}

// After every action: the view follows, and the loop ends when the model asked it to.
void AfterAction(DialogView *v)
{
    Sync(v);
    if (hx::ModalLoopQuitRequested(v->window) && g_main_loop_is_running(v->loop))
        g_main_loop_quit(v->loop);
}

struct Handler {
    DialogView *view;
    Item *item;
};

Handler *NewHandler(DialogView *v, Item *item, GtkWidget *widget)
{
    Handler *h = new Handler{v, item};
    g_object_set_data_full(G_OBJECT(widget), "horlix-handler", h, [](gpointer p) { delete static_cast<Handler *>(p); });
    return h;
}

void OnToggled(GtkToggleButton *button, gpointer data)
{
    Handler *h = static_cast<Handler *>(data);
    if (h->view->updating)
        return;
    // A radio button that goes off is the other half of the one that goes on.
    if (h->item->kind == hx::ControlKind::RadioButton && !gtk_toggle_button_get_active(button))
        return;
    hx::ClickControl(h->item->ref, 0);
    AfterAction(h->view);
}

void OnClicked(GtkButton *, gpointer data)
{
    Handler *h = static_cast<Handler *>(data);
    if (h->view->updating)
        return;
    hx::ClickControl(h->item->ref, 0);
    AfterAction(h->view);
}

// The model part under a click at x (in the entry's own coordinates).
int PartAt(GtkEntry *entry, const hx::ControlInfo &c, double widgetX)
{
    ClockView cv = MakeClockView(c);
    gint lx = 0, ly = 0;
    gtk_entry_get_layout_offsets(entry, &lx, &ly);
    int index = 0, trailing = 0;
    PangoLayout *layout = gtk_entry_get_layout(entry);
    pango_layout_xy_to_index(layout, static_cast<int>((widgetX - lx) * PANGO_SCALE), 0, &index, &trailing);
    size_t at = static_cast<size_t>(std::max(0, index));
    for (int place = 0; place < 3; ++place) {
        int part = cv.order[static_cast<size_t>(place)];
        const hx::ClockPartSpan &s = cv.spans[static_cast<size_t>(part)];
        if (at < s.offset + s.length || place == 2)
            return part;
    }
    return cv.order[0];
}

gboolean OnEntryPress(GtkWidget *widget, GdkEventButton *event, gpointer data)
{
    Handler *h = static_cast<Handler *>(data);
    if (event->type != GDK_BUTTON_PRESS)
        return TRUE;  // double clicks select nothing more
    if (event->button != 1)
        return TRUE;
    hx::ControlInfo c;
    if (!hx::GetControlInfo(h->item->ref, &c) || !c.enabled)
        return TRUE;
    // The click in root coordinates, moved into the entry's allocation.
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    double x = event->x_root - ox - (gtk_widget_get_has_window(widget) ? 0 : a.x);
    int part = PartAt(GTK_ENTRY(widget), c, x);
    h->view->clickFocus = true;
    hx::ClickControl(h->item->ref, part);
    gtk_widget_grab_focus(widget);
    h->view->clickFocus = false;
    AfterAction(h->view);
    return TRUE;
}

gboolean OnEntryFocusIn(GtkWidget *, GdkEventFocus *, gpointer data)
{
    Handler *h = static_cast<Handler *>(data);
    if (!h->view->updating && !h->view->clickFocus) {
        // Tabbing into a field starts at its first part in the user's order.
        hx::ControlInfo c;
        if (hx::GetControlInfo(h->item->ref, &c))
            hx::ClickControl(h->item->ref, MakeClockView(c).order[0]);
    }
    // After GTK's own focus handling, which selects the whole text.
    g_idle_add(
        [](gpointer p) -> gboolean {
            AfterAction(static_cast<DialogView *>(p));
            return G_SOURCE_REMOVE;
        },
        h->view);
    return FALSE;
}

gboolean OnEntryFocusOut(GtkWidget *, GdkEventFocus *, gpointer data)
{
    Sync(static_cast<Handler *>(data)->view);
    return FALSE;
}

Item *FocusedClock(DialogView *v)
{
    GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(v->gtkWindow));
    for (const std::unique_ptr<Item> &item : v->items)
        if (item->widget == focus && focus != nullptr &&
            (item->kind == hx::ControlKind::DateField || item->kind == hx::ControlKind::TimeField))
            return item.get();
    return nullptr;
}

// The time field that follows a date field in the window, when the person can work it.
void FocusTimeFieldAfter(DialogView *v, Item *date)
{
    for (size_t i = 0; i + 1 < v->items.size(); ++i) {
        if (v->items[i].get() != date)
            continue;
        Item *next = v->items[i + 1].get();
        if (next->kind == hx::ControlKind::TimeField && gtk_widget_is_sensitive(next->widget))
            gtk_widget_grab_focus(next->widget);
        return;
    }
}

// Keys go to the model: Return and Escape to the window's buttons, the rest to a clock field.
gboolean OnKey(GtkWidget *, GdkEventKey *event, gpointer data)
{
    DialogView *v = static_cast<DialogView *>(data);
    guint key = event->keyval;
    guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter) {
        hx::PressCommand(v->window, kHICommandOK);
        AfterAction(v);
        return TRUE;
    }
    if (key == GDK_KEY_Escape) {
        hx::PressCommand(v->window, kHICommandCancel);
        AfterAction(v);
        return TRUE;
    }
    Item *clock = FocusedClock(v);
    if (clock == nullptr)
        return FALSE;
    hx::ControlInfo c;
    if (!hx::GetControlInfo(clock->ref, &c))
        return FALSE;
    ClockView cv = MakeClockView(c);
    int place = PlaceOf(cv, c.focusedPart >= 1 ? c.focusedPart : cv.order[0]);
    auto focusPlace = [&](int to) {
        hx::ClickControl(clock->ref, cv.order[static_cast<size_t>(to)]);
        AfterAction(v);
        return TRUE;
    };
    guint32 ch = gdk_keyval_to_unicode(key);
    if (ch < 0x80 && std::strchr("0123456789/.-:", static_cast<int>(ch)) != nullptr && ch != 0 &&
        (mods & ~GDK_SHIFT_MASK) == 0) {
        hx::TypeText(clock->ref, std::string(1, static_cast<char>(ch)));
        // A date typed to its end goes on into the time field beside it, as Tab would.
        hx::ControlInfo after;
        if (hx::GetControlInfo(clock->ref, &after) && after.clockFilled && after.kind == hx::ControlKind::DateField)
            FocusTimeFieldAfter(v, clock);
        AfterAction(v);
        return TRUE;
    }
    switch (key) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        hx::PressKey(clock->ref, hx::kVirtualKeyUpArrow);
        AfterAction(v);
        return TRUE;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        hx::PressKey(clock->ref, hx::kVirtualKeyDownArrow);
        AfterAction(v);
        return TRUE;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        return focusPlace(std::max(0, place - 1));
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        return focusPlace(std::min(2, place + 1));
    case GDK_KEY_Tab:
        if (mods == 0 && place < 2)
            return focusPlace(place + 1);
        return FALSE;  // on to the next control
    case GDK_KEY_ISO_Left_Tab:
        if (place > 0)
            return focusPlace(place - 1);
        return FALSE;
    default:
        // The field takes no other typing; shortcuts with modifiers go on.
        return (mods & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0;
    }
}

gboolean OnDelete(GtkWidget *, GdkEvent *, gpointer data)
{
    // Closing the window is the person's Cancel; the window itself goes with the model's.
    DialogView *v = static_cast<DialogView *>(data);
    hx::PressCommand(v->window, kHICommandCancel);
    AfterAction(v);
    return TRUE;
}

void BuildDialog(DialogView *v, const hx::WindowInfo &w)
{
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    v->gtkWindow = win;
    gtk_widget_set_name(win, "horlix-dialog");
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
    gtk_window_set_icon_name(GTK_WINDOW(win), "horlix");
    GtkWidget *fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, w.width, w.height);
    gtk_container_add(GTK_CONTAINER(win), fixed);

    std::map<ControlRef, GtkWidget *> radioLeaders;
    for (const hx::ControlInfo &c : hx::ListControls(v->window)) {
        auto item = std::make_unique<Item>();
        item->ref = c.ref;
        item->kind = c.kind;
        GtkWidget *widget = nullptr;
        switch (c.kind) {
        case hx::ControlKind::PushButton:
            widget = gtk_button_new_with_label(c.title.c_str());
            if (c.command == kHICommandOK) {
                gtk_widget_set_can_default(widget, TRUE);
                gtk_style_context_add_class(gtk_widget_get_style_context(widget), "suggested-action");
            }
            g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), NewHandler(v, item.get(), widget));
            break;
        case hx::ControlKind::CheckBox:
            widget = gtk_check_button_new_with_label(c.title.c_str());
            g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), NewHandler(v, item.get(), widget));
            break;
        case hx::ControlKind::CheckGroupBox: {
            // A framed box whose heading is the check box, the box drawn behind its controls.
            item->frame = gtk_frame_new(nullptr);
            gtk_widget_set_size_request(item->frame, c.frame.width, c.frame.height);
            gtk_fixed_put(GTK_FIXED(fixed), item->frame, c.frame.x, c.frame.y);
            widget = gtk_check_button_new_with_label(c.title.c_str());
            gtk_frame_set_label_widget(GTK_FRAME(item->frame), widget);
            g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), NewHandler(v, item.get(), widget));
            break;
        }
        case hx::ControlKind::RadioGroup:
            break;
        case hx::ControlKind::RadioButton: {
            GtkWidget *&leader = radioLeaders[c.parent];
            widget = gtk_radio_button_new_with_label_from_widget(leader ? GTK_RADIO_BUTTON(leader) : nullptr,
                                                                 c.title.c_str());
            if (!leader)
                leader = widget;
            g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), NewHandler(v, item.get(), widget));
            break;
        }
        case hx::ControlKind::DateField:
        case hx::ControlKind::TimeField: {
            widget = gtk_entry_new();
            GtkEntry *entry = GTK_ENTRY(widget);
            gtk_entry_set_width_chars(entry, 4);
            gtk_editable_set_editable(GTK_EDITABLE(widget), FALSE);
            gtk_entry_set_alignment(entry, 0.5f);
            if (c.kind == hx::ControlKind::TimeField) {
                const char *zone = getenv("TZ");
                time_t now = time(nullptr);
                struct tm local {};
                localtime_r(&now, &local);
                std::string tip = HostText("Time zone: %1", {zone && *zone ? zone : local.tm_zone});
                gtk_widget_set_tooltip_text(widget, tip.c_str());
            }
            Handler *h = NewHandler(v, item.get(), widget);
            g_signal_connect(widget, "button-press-event", G_CALLBACK(OnEntryPress), h);
            g_signal_connect(widget, "focus-in-event", G_CALLBACK(OnEntryFocusIn), h);
            g_signal_connect(widget, "focus-out-event", G_CALLBACK(OnEntryFocusOut), h);
            break;
        }
        case hx::ControlKind::StaticText:
            widget = gtk_label_new(c.title.c_str());
            gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
            break;
        }
        if (widget && c.kind != hx::ControlKind::CheckGroupBox) {
            gtk_widget_set_size_request(widget, c.frame.width, c.frame.height);
            gtk_fixed_put(GTK_FIXED(fixed), widget, c.frame.x, c.frame.y);
        }
        item->widget = widget;
        v->items.push_back(std::move(item));
    }
    g_signal_connect(win, "key-press-event", G_CALLBACK(OnKey), v);
    g_signal_connect(win, "delete-event", G_CALLBACK(OnDelete), v);
    g_signal_connect(win, "map-event", G_CALLBACK(FocusOnMap), nullptr);
    gtk_widget_show_all(win);
    for (const std::unique_ptr<Item> &item : v->items)
        if (item->widget && GTK_IS_BUTTON(item->widget) && gtk_widget_get_can_default(item->widget))
            gtk_widget_grab_default(item->widget);
}

// ---- The menu ---------------------------------------------------------------------------------

struct MenuRun {
    GMainLoop *loop = nullptr;
    bool chosen = false;
    MenuEntry choice;
};

struct MenuPick {
    MenuRun *run;
    MenuEntry entry;
};

GtkWidget *BuildMenu(MenuRun *run, const std::vector<MenuItem> &items, const std::vector<std::string> &path)
{
    GtkWidget *menu = gtk_menu_new();
    for (const MenuItem &m : items) {
        if (!m.problem.empty())
            continue;
        std::vector<std::string> titles = path;
        titles.push_back(m.title);
        GtkWidget *mi = gtk_menu_item_new_with_label(m.title.c_str());
        if (m.isSubmenu) {
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), BuildMenu(run, m.submenu, titles));
        } else if (m.commandID) {
            MenuPick *pick = new MenuPick{run, MenuEntry{titles, *m.commandID}};
            g_object_set_data_full(G_OBJECT(mi), "horlix-pick", pick, [](gpointer p) { delete static_cast<MenuPick *>(p); });
            g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem *, gpointer data) {
                                 MenuPick *p = static_cast<MenuPick *>(data);
                                 p->run->chosen = true;
                                 p->run->choice = p->entry;
                             }),
                             pick);
        } else {
            gtk_widget_set_sensitive(mi, FALSE);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    return menu;
}

// Mac virtual key codes (ANSI layout) by X keysym, for the keys a program asks about.
const std::map<unsigned long, int> &KeyTable()
{
    static const std::map<unsigned long, int> table = {
        {XK_a, 0},        {XK_s, 1},         {XK_d, 2},          {XK_f, 3},         {XK_h, 4},
        {XK_g, 5},        {XK_z, 6},         {XK_x, 7},          {XK_c, 8},         {XK_v, 9},
        {XK_b, 11},       {XK_q, 12},        {XK_w, 13},         {XK_e, 14},        {XK_r, 15},
        {XK_y, 16},       {XK_t, 17},        {XK_1, 18},         {XK_2, 19},        {XK_3, 20},
        {XK_4, 21},       {XK_6, 22},        {XK_5, 23},         {XK_equal, 24},    {XK_9, 25},
        {XK_7, 26},       {XK_minus, 27},    {XK_8, 28},         {XK_0, 29},        {XK_bracketright, 30},
        {XK_o, 31},       {XK_u, 32},        {XK_bracketleft, 33}, {XK_i, 34},      {XK_p, 35},
        {XK_Return, 36},  {XK_l, 37},        {XK_j, 38},         {XK_apostrophe, 39}, {XK_k, 40},
        {XK_semicolon, 41}, {XK_backslash, 42}, {XK_comma, 43},  {XK_slash, 44},    {XK_n, 45},
        {XK_m, 46},       {XK_period, 47},   {XK_Tab, 48},       {XK_space, 49},    {XK_grave, 50},
        {XK_BackSpace, 51}, {XK_Escape, 53},
        // The Command key of the original keyboard is Control on a PC's.
        {XK_Control_L, 55}, {XK_Control_R, 55},
        {XK_Shift_L, 56}, {XK_Caps_Lock, 57},  {XK_Alt_L, 58},     {XK_Shift_R, 60},  {XK_Alt_R, 61},
        {XK_KP_Enter, 76}, {XK_Left, 123},     {XK_Right, 124},    {XK_Down, 125},    {XK_Up, 126},
    };
    return table;
}

// The key-map bit of a Mac virtual key code for an X keysym; -1 for keys not mapped.
int MacKeyCodeForKeysym(unsigned long keysym)
{
    auto it = KeyTable().find(keysym);
    return it == KeyTable().end() ? -1 : it->second;
}

class GtkDesktopDriver final : public DesktopDriver {
public:
    void beep() override;
    DialogItemIndex runAlert(const hx::AlertRequest &alert) override;
    void getKeys(UInt8 keys[16]) override;
    OSStatus runModalLoop(WindowRef window) override;
    bool chooseFromMenu(const std::vector<MenuItem> &menu, MenuEntry *choice) override;
    void showProgress(const ProgressState &state) override
    {
        if (EnsureGtk())
            progress_.show(state);
    }
    void hideProgress() override { progress_.hide(); }
    void showResult(const CommandResult &result) override
    {
        if (WorthNotifying(result))
            NotifyResult(result);
    }

private:
    ProgressWindow progress_;
};

// Opens and closes a connection of its own, so that GTK itself starts only where the windows
// are shown.
bool DisplayAvailable()
{
    const char *name = getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return false;
    Display *d = XOpenDisplay(name);
    if (d == nullptr)
        return false;
    XCloseDisplay(d);
    return true;
}

}  // namespace

void GtkDesktopDriver::beep()
{
    if (EnsureGtk()) {
        gdk_display_beep(gdk_display_get_default());
        gdk_display_flush(gdk_display_get_default());
    }
}

DialogItemIndex GtkDesktopDriver::runAlert(const hx::AlertRequest &alert)
{
    if (!EnsureGtk())
        return alert.defaultButton;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    const char *icon = nullptr;
    switch (alert.type) {
    case kAlertStopAlert: type = GTK_MESSAGE_ERROR; icon = "dialog-error"; break;
    case kAlertNoteAlert: type = GTK_MESSAGE_INFO; icon = "dialog-information"; break;
    case kAlertCautionAlert: type = GTK_MESSAGE_WARNING; icon = "dialog-warning"; break;
    default: break;
    }
    GtkWidget *d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", alert.message.c_str());
    if (!alert.explanation.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", alert.explanation.c_str());
    gtk_window_set_title(GTK_WINDOW(d), "Horlix");
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    if (icon) {
        // GTK 3 message dialogs no longer show their type's icon by themselves.
        GtkWidget *image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(d), image);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_show(image);
    }
    // The texts come default first, then cancel, then other; on screen the default is last.
    std::vector<std::pair<std::string, DialogItemIndex>> buttons;
    std::vector<std::string> texts = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    for (size_t i = 0; i < texts.size(); ++i) {
        DialogItemIndex hit = alert.defaultButton;
        if (i == 1)
            hit = alert.cancelButton != 0 ? alert.cancelButton : DialogItemIndex(kAlertStdAlertOtherButton);
        else if (i >= 2)
            hit = kAlertStdAlertOtherButton;
        buttons.emplace_back(texts[i], hit);
    }
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it)
        gtk_dialog_add_button(GTK_DIALOG(d), it->first.c_str(), it->second);
    gtk_dialog_set_default_response(GTK_DIALOG(d), alert.defaultButton);
    g_signal_connect(d, "map-event", G_CALLBACK(FocusOnMap), nullptr);
    gint response = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    DrainEvents();
    if (response <= 0)  // closed or Escape
        return alert.cancelButton != 0 ? alert.cancelButton : alert.defaultButton;
    return static_cast<DialogItemIndex>(response);
}

void GtkDesktopDriver::getKeys(UInt8 keys[16])
{
    std::memset(keys, 0, 16);
    if (!EnsureGtk())
        return;
    Display *x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    char map[32];
    XQueryKeymap(x, map);
    for (int code = 8; code < 256; ++code) {
        if (!(static_cast<unsigned char>(map[code / 8]) & (1u << (code % 8))))
            continue;
        KeySym sym = XkbKeycodeToKeysym(x, static_cast<KeyCode>(code), 0, 0);
        int mac = MacKeyCodeForKeysym(sym);
        if (mac >= 0)
            keys[mac / 8] |= static_cast<UInt8>(1u << (mac % 8));
    }
    // Stop in the progress window reads as Escape held at this poll.
    if (progress_.takeStop())
        keys[hx::kVirtualKeyEscape / 8] |= static_cast<UInt8>(1u << (hx::kVirtualKeyEscape % 8));
}

OSStatus GtkDesktopDriver::runModalLoop(WindowRef window)
{
    hx::WindowInfo w;
    if (!hx::GetWindowInfo(window, &w))
        return paramErr;
    if (!EnsureGtk())
        return eventInternalErr;
    DialogView view;
    view.window = window;
    view.loop = g_main_loop_new(nullptr, FALSE);
    BuildDialog(&view, w);
    hx::SetModelObserver([&view](WindowRef changed) {
        if (changed == view.window || changed == nullptr)
            Sync(&view);
    });
    Sync(&view);
    gtk_window_present(GTK_WINDOW(view.gtkWindow));
    if (!hx::ModalLoopQuitRequested(window))
        g_main_loop_run(view.loop);
    hx::SetModelObserver(nullptr);
    gtk_widget_destroy(view.gtkWindow);
    view.gtkWindow = nullptr;
    g_main_loop_unref(view.loop);
    DrainEvents();
    return noErr;
}

bool GtkDesktopDriver::chooseFromMenu(const std::vector<MenuItem> &menu, MenuEntry *choice)
{
    if (!EnsureGtk())
        return false;
    MenuRun run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget *m = BuildMenu(&run, menu, {});
    gtk_widget_show_all(m);
    g_signal_connect(m, "deactivate", G_CALLBACK(+[](GtkMenuShell *, gpointer data) {
                         // The chosen item's activate comes right after; end the loop after it.
                         g_idle_add(
                             [](gpointer p) -> gboolean {
                                 g_main_loop_quit(static_cast<MenuRun *>(p)->loop);
                                 return G_SOURCE_REMOVE;
                             },
                             data);
                     }),
                     &run);
    GdkDisplay *display = gdk_display_get_default();
    GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // GTK places menus against a window of its own: a one-pixel anchor under the pointer,
    // and a press on it as the event that asked for the menu.
    GtkWidget *anchor = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(anchor), 1, 1);
    gtk_window_move(GTK_WINDOW(anchor), x, y);
    gtk_widget_show(anchor);
    GdkEvent *press = gdk_event_new(GDK_BUTTON_PRESS);
    press->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(anchor)));
    press->button.time = GDK_CURRENT_TIME;
    press->button.button = GDK_BUTTON_SECONDARY;
    press->button.x_root = x;
    press->button.y_root = y;
    gdk_event_set_device(press, pointer);
    GdkRectangle at = {0, 0, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(m), gtk_widget_get_window(anchor), &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, press);
    gdk_event_free(press);
    if (gtk_widget_get_visible(m))
        g_main_loop_run(run.loop);
    gtk_widget_destroy(m);
    gtk_widget_destroy(anchor);
    g_main_loop_unref(run.loop);
    DrainEvents();
    if (run.chosen && choice)
        *choice = run.choice;
    return run.chosen;
}

}  // namespace hxhost

// What the host looks up once it has loaded the module.
extern "C" __attribute__((visibility("default"))) bool HorlixDesktopDisplayAvailable()
{
    return hxhost::DisplayAvailable();
}

extern "C" __attribute__((visibility("default"))) hxhost::DesktopDriver *HorlixDesktopNewDriver()
{
    return new (std::nothrow) hxhost::GtkDesktopDriver;
}
