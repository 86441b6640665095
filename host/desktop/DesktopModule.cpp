// The desktop driver's windows, drawn with GTK 3 on X11: a module of its own (see HostDesktop.h).
#include "HostDesktop.h"
#include "HostText.h"
#include "desktop/DesktopProgress.h"

#include <HorlixPlatform/Toolbox.h>
#include <HorlixPlatform/VisibleText.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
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
    GtkWidget *frame = nullptr;   // the box of a check-box group; the holder of a radio group's buttons
    std::string title;            // the model's title last shown
    gunichar mnemonic = 0;        // the Alt+letter of a button or check box, 0 for none
};

struct DialogView {
    WindowRef window = nullptr;
    GtkWidget *gtkWindow = nullptr;
    GMainLoop *loop = nullptr;
    std::vector<std::unique_ptr<Item>> items;
    bool updating = false;     // set while the view follows the model: GTK signals are not input
    bool clickFocus = false;   // a click already told the model which part takes the focus
    guint layoutLogSource = 0;  // the pending write of the layout log, 0 when none
    bool backward = false;      // the last key was Shift-Tab: a field it enters starts at its last part
};

// A title with its mnemonic marked for GTK ("_OK"); underscores of its own doubled.
std::string WithMnemonic(const std::string &title, gunichar mnemonic)
{
    std::string out;
    bool marked = mnemonic == 0;
    for (const char *p = title.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (!marked && g_unichar_tolower(c) == mnemonic) {
            out += '_';
            marked = true;
        }
        if (c == '_')
            out += '_';
        out.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    }
    return out;
}

// Gives each button and check box, in the window's order, the first letter of its title that no
// earlier one took: every language gets Alt+letter keys without the nib marking them.
void ChooseMnemonics(const std::vector<std::unique_ptr<Item>> &items, const std::vector<hx::ControlInfo> &controls)
{
    std::vector<gunichar> taken;
    for (size_t i = 0; i < items.size() && i < controls.size(); ++i) {
        switch (items[i]->kind) {
        case hx::ControlKind::PushButton:
        case hx::ControlKind::CheckBox:
        case hx::ControlKind::CheckGroupBox:
        case hx::ControlKind::RadioButton:
            break;
        default:
            continue;
        }
        for (const char *p = controls[i].title.c_str(); *p; p = g_utf8_next_char(p)) {
            gunichar c = g_unichar_tolower(g_utf8_get_char(p));
            if (g_unichar_isalnum(c) && std::find(taken.begin(), taken.end(), c) == taken.end()) {
                items[i]->mnemonic = c;
                taken.push_back(c);
                break;
            }
        }
    }
}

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
            [[fallthrough]];
        case hx::ControlKind::PushButton:
            if (c.title != item->title) {
                item->title = c.title;
                gtk_button_set_label(GTK_BUTTON(item->widget), WithMnemonic(c.title, item->mnemonic).c_str());
            }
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
        // Tabbing into a field starts at its first part on screen, Shift-Tab at its last.
        hx::ControlInfo c;
        if (hx::GetControlInfo(h->item->ref, &c))
            hx::ClickControl(h->item->ref, MakeClockView(c).order[h->view->backward ? 2 : 0]);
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
    v->backward = key == GDK_KEY_ISO_Left_Tab;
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

// ---- Layout: the nib's frames are a hint -------------------------------------------------------

// Each control gets at least its natural size in the font and scale in use, and keeps the nib's
// gaps to what lies left of it and above it: a control that grows pushes those to its right and
// below along, a group grows around its contents, the buttons stay at the window's right edge,
// and the window takes the size of what it holds. Controls sharing a row in the nib stay
// aligned in it.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
};

struct LayoutNode {
    Box nib;
    Box out;
    int natW = 0, natH = 0;  // leaves: natural size; groups: their heading's
    int parent = -1;
    bool group = false;
    bool button = false;
};

bool Overlap(int a0, int a1, int b0, int b1)
{
    return a0 < b1 && b0 < a1;
}

bool IsAncestor(const std::vector<LayoutNode> &nodes, int maybe, int of)
{
    for (int p = nodes[static_cast<size_t>(of)].parent; p >= 0; p = nodes[static_cast<size_t>(p)].parent)
        if (p == maybe)
            return true;
    return false;
}

// One axis. The nib's own order along it decides who pushes whom; a group's far edge follows its
// children, which lie before its far edge in that order.
void LayoutAxis(std::vector<LayoutNode> &nodes, bool horizontal)
{
    auto lo = [&](const Box &b) { return horizontal ? b.x : b.y; };
    auto len = [&](const Box &b) { return horizontal ? b.w : b.h; };
    auto across0 = [&](const Box &b) { return horizontal ? b.y : b.x; };
    auto across1 = [&](const Box &b) { return horizontal ? b.bottom() : b.right(); };
    auto setLo = [&](Box &b, int v) { (horizontal ? b.x : b.y) = v; };
    auto setLen = [&](Box &b, int v) { (horizontal ? b.w : b.h) = v; };
    std::vector<size_t> order(nodes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lo(nodes[a].nib) < lo(nodes[b].nib); });
    std::vector<int> shift(nodes.size(), 0);
    std::vector<bool> done(nodes.size(), false);
    // The far edge of a node placed already: a group's grows around its children.
    std::function<int(size_t)> farEdge = [&](size_t i) {
        LayoutNode &n = nodes[i];
        int edge = lo(n.out) + len(n.out);
        if (n.group) {
            int childEdge = 0, childNib = lo(n.nib);
            for (size_t k = 0; k < nodes.size(); ++k) {
                if (nodes[k].parent != static_cast<int>(i) || !done[k])
                    continue;
                childEdge = std::max(childEdge, farEdge(k));
                childNib = std::max(childNib, lo(nodes[k].nib) + len(nodes[k].nib));
            }
            int margin = std::max(0, lo(n.nib) + len(n.nib) - childNib);
            edge = std::max(edge, childEdge + margin);
        }
        return edge;
    };
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        std::fill(done.begin(), done.end(), false);
        for (size_t i : order) {
            LayoutNode &n = nodes[i];
            int s = shift[i];
            if (n.parent >= 0)
                s = std::max(s, shift[static_cast<size_t>(n.parent)]);
            for (size_t k = 0; k < nodes.size(); ++k) {
                const LayoutNode &d = nodes[k];
                if (!done[k] || IsAncestor(nodes, static_cast<int>(k), static_cast<int>(i)) ||
                    !Overlap(across0(d.nib), across1(d.nib), across0(n.nib), across1(n.nib)))
                    continue;
                int dFar = lo(d.nib) + len(d.nib);
                if (dFar <= lo(n.nib))
                    s = std::max(s, farEdge(k) + (lo(n.nib) - dFar) - lo(n.nib));
            }
            // Row mates (side by side in the nib, nothing between them) share the larger shift.
            if (!horizontal && !n.group)
                for (size_t k = 0; k < nodes.size(); ++k)
                    if (k != i && !nodes[k].group && !IsAncestor(nodes, static_cast<int>(k), static_cast<int>(i)) &&
                        Overlap(nodes[k].nib.y, nodes[k].nib.bottom(), n.nib.y, n.nib.bottom()) &&
                        !Overlap(nodes[k].nib.x, nodes[k].nib.right(), n.nib.x, n.nib.right()))
                        s = std::max(s, shift[k]);
            // A group's heading may need more room above its contents than the nib left.
            if (n.parent >= 0 && nodes[static_cast<size_t>(n.parent)].group && !horizontal) {
                const LayoutNode &g = nodes[static_cast<size_t>(n.parent)];
                int room = n.nib.y - g.nib.y;
                s = std::max(s, shift[static_cast<size_t>(n.parent)] + std::max(0, g.natH + 4 - room));
            }
            changed = changed || s != shift[i];
            shift[i] = s;
            setLo(n.out, lo(n.nib) + s);
            setLen(n.out, std::max(len(n.nib), horizontal ? n.natW : n.natH));
            done[i] = true;
        }
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].group)
                setLen(nodes[i].out, std::max(len(nodes[i].out), farEdge(i) - lo(nodes[i].out)));
        if (!changed && pass > 0)
            break;
    }
}

// The window's size; the nodes' boxes in window coordinates.
std::pair<int, int> Layout(std::vector<LayoutNode> &nodes, int nibWidth, int nibHeight)
{
    LayoutAxis(nodes, true);
    LayoutAxis(nodes, false);
    int nibRight = 0, nibBottom = 0, right = 0, bottom = 0;
    for (const LayoutNode &n : nodes) {
        if (n.parent >= 0)
            continue;
        nibRight = std::max(nibRight, n.nib.right());
        nibBottom = std::max(nibBottom, n.nib.bottom());
        right = std::max(right, n.out.right());
        bottom = std::max(bottom, n.out.bottom());
    }
    int width = std::max(nibWidth, right + std::max(0, nibWidth - nibRight));
    int height = std::max(nibHeight, bottom + std::max(0, nibHeight - nibBottom));
    // The push buttons keep their distance to the right edge.
    int buttonsRight = 0, buttonsNibRight = 0;
    for (const LayoutNode &n : nodes)
        if (n.button && n.parent < 0) {
            buttonsRight = std::max(buttonsRight, n.out.right());
            buttonsNibRight = std::max(buttonsNibRight, n.nib.right());
        }
    int delta = width - std::max(0, nibWidth - buttonsNibRight) - buttonsRight;
    if (delta > 0)
        for (LayoutNode &n : nodes)
            if (n.button && n.parent < 0)
                n.out.x += delta;
    return {width, height};
}

// ---- What the layout gave, for tests -----------------------------------------------------------

// With HORLIX_DESKTOP_LAYOUT_LOG set, each control's box in the window and the width its text
// needs against the width it got, as JSON lines, once the window is on screen.
void WriteLayoutLog(DialogView *v)
{
    const char *path = getenv("HORLIX_DESKTOP_LAYOUT_LOG");
    if (path == nullptr || *path == '\0')
        return;
    FILE *out = fopen(path, "a");
    if (out == nullptr)
        return;
    fprintf(out, "{\"window\":{\"width\":%d,\"height\":%d}}\n", gtk_widget_get_allocated_width(v->gtkWindow),
            gtk_widget_get_allocated_height(v->gtkWindow));
    for (const std::unique_ptr<Item> &item : v->items) {
        GtkWidget *widget = item->widget;
        if (widget == nullptr || !gtk_widget_get_mapped(widget))
            continue;
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(widget, v->gtkWindow, 0, 0, &x, &y);
        int textWidth = -1, roomWidth = -1;
        if (GTK_IS_ENTRY(widget)) {
            PangoLayout *layout = gtk_entry_get_layout(GTK_ENTRY(widget));
            pango_layout_get_pixel_size(layout, &textWidth, nullptr);
            GdkRectangle area{};
            gtk_entry_get_text_area(GTK_ENTRY(widget), &area);
            roomWidth = area.width;
        } else if (GTK_IS_BIN(widget) && GTK_IS_LABEL(gtk_bin_get_child(GTK_BIN(widget)))) {
            GtkWidget *label = gtk_bin_get_child(GTK_BIN(widget));
            pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &textWidth, nullptr);
            roomWidth = gtk_widget_get_allocated_width(label);
        }
        hx::ControlInfo c;
        hx::GetControlInfo(item->ref, &c);
        std::string title;
        for (char ch : c.title) {
            if (ch == '"' || ch == '\\')
                title += '\\';
            if (static_cast<unsigned char>(ch) >= 0x20)
                title += ch;
        }
        fprintf(out,
                "{\"id\":%d,\"kind\":\"%s\",\"title\":\"%s\",\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,"
                "\"textWidth\":%d,\"roomWidth\":%d}\n",
                static_cast<int>(c.id.id), hx::ControlKindName(c.kind), title.c_str(), x, y, gtk_widget_get_allocated_width(widget),
                gtk_widget_get_allocated_height(widget), textWidth, roomWidth);
    }
    fclose(out);
}

// ---- Building the dialog ----------------------------------------------------------------------

// The clock fields take no typing of GTK's own (paste, input methods, drops): only the model edits them.
void RefuseEdits(GtkEditable *editable, const gchar *, gint, gint *, gpointer data)
{
    if (!static_cast<DialogView *>(data)->updating)
        g_signal_stop_emission_by_name(editable, "insert-text");
}

void RefuseDeletes(GtkEditable *editable, gint, gint, gpointer data)
{
    if (!static_cast<DialogView *>(data)->updating)
        g_signal_stop_emission_by_name(editable, "delete-text");
}

// The top-level window of another client under the pointer (the file manager's, when it started
// the host from its menu); None over the bare screen.
Window ClientWindowUnderPointer(Display *x)
{
    Window root = DefaultRootWindow(x), rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask) || child == None)
        return None;
    // A window manager puts a frame around the client; the client carries WM_STATE.
    Atom wmState = XInternAtom(x, "WM_STATE", True);
    auto hasState = [&](Window w) {
        if (wmState == None)
            return false;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        bool found = XGetWindowProperty(x, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                                        &data) == Success &&
                     type != None;
        if (data)
            XFree(data);
        return found;
    };
    if (hasState(child))
        return child;
    Window parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window client = child;
    if (XQueryTree(x, child, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            if (hasState(children[i])) {
                client = children[i];
                break;
            }
        if (children)
            XFree(children);
    }
    return client;
}

void BuildDialog(DialogView *v, const hx::WindowInfo &w)
{
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    v->gtkWindow = win;
    gtk_widget_set_name(win, "horlix-dialog");
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_DIALOG);
    // Where the person just opened the menu; centred on the pointer, kept on its monitor.
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_MOUSE);
    gtk_window_set_icon_name(GTK_WINDOW(win), "horlix");
    GtkWidget *fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(win), fixed);

    std::vector<hx::ControlInfo> controls = hx::ListControls(v->window);
    std::map<ControlRef, size_t> indexOf;
    for (size_t i = 0; i < controls.size(); ++i) {
        auto item = std::make_unique<Item>();
        item->ref = controls[i].ref;
        item->kind = controls[i].kind;
        indexOf[controls[i].ref] = i;
        v->items.push_back(std::move(item));
    }
    ChooseMnemonics(v->items, controls);

    std::map<ControlRef, GtkWidget *> radioLeaders;
    std::vector<GtkWidget *> placed(controls.size(), nullptr);  // what stands for each control in its container
    std::vector<GtkWidget *> focusChain;
    for (size_t i = 0; i < controls.size(); ++i) {
        const hx::ControlInfo &c = controls[i];
        Item *item = v->items[i].get();
        item->title = c.title;
        std::string label = WithMnemonic(c.title, item->mnemonic);
        GtkWidget *widget = nullptr;
        switch (c.kind) {
        case hx::ControlKind::PushButton:
            widget = gtk_button_new_with_mnemonic(label.c_str());
            if (c.command == kHICommandOK) {
                gtk_widget_set_can_default(widget, TRUE);
                gtk_style_context_add_class(gtk_widget_get_style_context(widget), "suggested-action");
            }
            g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), NewHandler(v, item, widget));
            break;
        case hx::ControlKind::CheckBox:
            widget = gtk_check_button_new_with_mnemonic(label.c_str());
            g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), NewHandler(v, item, widget));
            break;
        case hx::ControlKind::CheckGroupBox:
            // A framed box whose heading is the check box, the box drawn behind its controls.
            item->frame = gtk_frame_new(nullptr);
            widget = gtk_check_button_new_with_mnemonic(label.c_str());
            gtk_frame_set_label_widget(GTK_FRAME(item->frame), widget);
            g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), NewHandler(v, item, widget));
            break;
        case hx::ControlKind::RadioGroup: {
            // The buttons sit in a holder of their own, which screen readers hear as a group
            // named after the check box heading it.
            item->frame = gtk_fixed_new();
            AtkObject *group = gtk_widget_get_accessible(item->frame);
            atk_object_set_role(group, ATK_ROLE_GROUPING);
            hx::ControlInfo heading;
            std::string name = c.title;
            if (name.empty() && c.parent && hx::GetControlInfo(c.parent, &heading))
                name = heading.title;
            atk_object_set_name(group, name.c_str());
            break;
        }
        case hx::ControlKind::RadioButton: {
            GtkWidget *&leader = radioLeaders[c.parent];
            widget = gtk_radio_button_new_with_mnemonic_from_widget(leader ? GTK_RADIO_BUTTON(leader) : nullptr,
                                                                    label.c_str());
            if (!leader)
                leader = widget;
            g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), NewHandler(v, item, widget));
            break;
        }
        case hx::ControlKind::DateField:
        case hx::ControlKind::TimeField: {
            widget = gtk_entry_new();
            GtkEntry *entry = GTK_ENTRY(widget);
            // Room for the locale's text in the font in use.
            glong chars = g_utf8_strlen(c.shownText.c_str(), -1);
            gtk_entry_set_width_chars(entry, static_cast<gint>(chars));
            gtk_entry_set_max_width_chars(entry, static_cast<gint>(chars));
            gtk_entry_set_alignment(entry, 0.5f);
            gtk_drag_dest_unset(widget);
            g_signal_connect(widget, "insert-text", G_CALLBACK(RefuseEdits), v);
            g_signal_connect(widget, "delete-text", G_CALLBACK(RefuseDeletes), v);
            atk_object_set_name(gtk_widget_get_accessible(widget), c.title.c_str());
            if (c.kind == hx::ControlKind::TimeField) {
                const char *zone = getenv("TZ");
                time_t now = time(nullptr);
                struct tm local {};
                localtime_r(&now, &local);
                std::string tip = HostText("Time zone: %1", {zone && *zone ? zone : local.tm_zone});
                gtk_widget_set_tooltip_text(widget, tip.c_str());
            }
            Handler *h = NewHandler(v, item, widget);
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
        item->widget = widget;
        placed[i] = c.kind == hx::ControlKind::CheckGroupBox || c.kind == hx::ControlKind::RadioGroup ? item->frame
                                                                                                      : widget;
        // Radio buttons go into their group's holder; everything else into the window.
        GtkWidget *into = fixed;
        if (c.kind == hx::ControlKind::RadioButton && c.parent && indexOf.count(c.parent))
            into = v->items[indexOf[c.parent]]->frame;
        gtk_fixed_put(GTK_FIXED(into), placed[i], 0, 0);
        // Tab follows the window's order: a group's check box, its radio buttons, its fields.
        if (into == fixed)
            focusChain.push_back(placed[i]);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GList *chain = nullptr;
    for (auto it = focusChain.rbegin(); it != focusChain.rend(); ++it)
        chain = g_list_prepend(chain, *it);
    gtk_container_set_focus_chain(GTK_CONTAINER(fixed), chain);
    g_list_free(chain);
    G_GNUC_END_IGNORE_DEPRECATIONS

    // Sizes in the font and scale in use, then the layout.
    gtk_widget_show_all(fixed);
    std::vector<LayoutNode> nodes(controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        const hx::ControlInfo &c = controls[i];
        LayoutNode &n = nodes[i];
        n.nib = {c.frame.x, c.frame.y, c.frame.width, c.frame.height};
        n.parent = c.parent && indexOf.count(c.parent) ? static_cast<int>(indexOf[c.parent]) : -1;
        n.group = c.kind == hx::ControlKind::CheckGroupBox || c.kind == hx::ControlKind::RadioGroup;
        n.button = c.kind == hx::ControlKind::PushButton;
        GtkWidget *measured = v->items[i]->widget;
        if (measured != nullptr) {
            GtkRequisition natural{};
            gtk_widget_get_preferred_size(measured, nullptr, &natural);
            // A frame's heading sits a little in from the frame's edge.
            n.natW = natural.width + (c.kind == hx::ControlKind::CheckGroupBox ? 16 : 0);
            n.natH = natural.height;
        }
    }
    std::pair<int, int> size = Layout(nodes, w.width, w.height);
    for (size_t i = 0; i < controls.size(); ++i) {
        const LayoutNode &n = nodes[i];
        int x = n.out.x, y = n.out.y;
        if (n.parent >= 0 && controls[i].kind == hx::ControlKind::RadioButton) {
            x -= nodes[static_cast<size_t>(n.parent)].out.x;
            y -= nodes[static_cast<size_t>(n.parent)].out.y;
        }
        GtkWidget *into = gtk_widget_get_parent(placed[i]);
        gtk_widget_set_size_request(placed[i], n.out.w, n.out.h);
        gtk_fixed_move(GTK_FIXED(into), placed[i], x, y);
    }
    gtk_widget_set_size_request(fixed, size.first, size.second);

    g_signal_connect(win, "key-press-event", G_CALLBACK(OnKey), v);
    g_signal_connect(win, "delete-event", G_CALLBACK(OnDelete), v);
    g_signal_connect(win, "map-event", G_CALLBACK(FocusOnMap), nullptr);
    gtk_widget_realize(win);
    // Tied to the window the person was working in, so that it stays with it; above all else
    // only when there is none.
    Display *x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window under = ClientWindowUnderPointer(x);
    GdkWindow *parent = under != None ? gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), under) : nullptr;
    if (parent != nullptr) {
        gdk_window_set_transient_for(gtk_widget_get_window(win), parent);
        g_object_unref(parent);
    } else {
        gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
    }
    gtk_widget_show_all(win);
    // The focus ring shows from the start, not only after the first key press.
    gtk_window_set_focus_visible(GTK_WINDOW(win), TRUE);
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
    void showList(const ListWindow &list) override;
    void showProgress(const ProgressState &state) override
    {
        if (EnsureGtk())
            progress_.show(state);
    }
    void hideProgress() override { progress_.hide(); }
    void showResult(const CommandResult &result) override
    {
        if (!WorthNotifying(result))
            return;
        if (result.journal.empty())
            NotifyResult(result);
        else
            NotifyResultWithUndo(result);
    }
    bool offerUndo(const std::string &summary, const std::string &body, const std::string &undoLabel, int seconds,
                   const std::function<void(const std::string &problem)> &shown) override
    {
        return OfferUndo(summary, body, undoLabel, seconds, shown);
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

enum { kResponseSave = 1, kResponseClose = 2 };

void GtkDesktopDriver::showList(const ListWindow &list)
{
    if (!EnsureGtk())
        return;
    GtkWidget *d = gtk_dialog_new();
    gtk_widget_set_name(d, "horlix-list");
    gtk_window_set_title(GTK_WINDOW(d), ("Horlix: " + list.title).c_str());
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(d), 900, list.rows.empty() ? -1 : 420);
    GtkWidget *box = gtk_dialog_get_content_area(GTK_DIALOG(d));
    gtk_container_set_border_width(GTK_CONTAINER(box), 8);
    gtk_box_set_spacing(GTK_BOX(box), 6);
    for (const std::string &note : list.notes) {
        GtkWidget *label = gtk_label_new(note.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_selectable(GTK_LABEL(label), TRUE);
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    }
    if (!list.rows.empty() && !list.columns.empty()) {
        size_t n = list.columns.size();
        std::vector<GType> types(n, G_TYPE_STRING);
        GtkListStore *store = gtk_list_store_newv(static_cast<gint>(n), types.data());
        for (const std::vector<std::string> &row : list.rows) {
            GtkTreeIter it;
            gtk_list_store_append(store, &it);
            for (size_t c = 0; c < n && c < row.size(); ++c)
                gtk_list_store_set(store, &it, static_cast<gint>(c), row[c].c_str(), -1);
        }
        GtkWidget *view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
        g_object_unref(store);
        for (size_t c = 0; c < n; ++c) {
            GtkCellRenderer *cell = gtk_cell_renderer_text_new();
            if (c == 0)
                g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_START, nullptr);
            GtkTreeViewColumn *col = gtk_tree_view_column_new_with_attributes(list.columns[c].c_str(), cell, "text",
                                                                               static_cast<gint>(c), nullptr);
            gtk_tree_view_column_set_resizable(col, TRUE);
            if (c == 0)
                gtk_tree_view_column_set_expand(col, TRUE);
            gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
        }
        atk_object_set_name(gtk_widget_get_accessible(view), list.title.c_str());
        GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
        gtk_container_add(GTK_CONTAINER(scroll), view);
        gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
    }
    if (!list.saveLabel.empty())
        gtk_dialog_add_button(GTK_DIALOG(d), list.saveLabel.c_str(), kResponseSave);
    gtk_dialog_add_button(GTK_DIALOG(d), list.closeLabel.c_str(), kResponseClose);
    gtk_dialog_set_default_response(GTK_DIALOG(d), kResponseClose);
    g_signal_connect(d, "map-event", G_CALLBACK(FocusOnMap), nullptr);
    gtk_widget_show_all(d);
    while (gtk_dialog_run(GTK_DIALOG(d)) == kResponseSave && list.save) {
        GtkWidget *chooser = gtk_file_chooser_dialog_new(list.saveLabel.c_str(), GTK_WINDOW(d), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                         list.cancelLabel.c_str(), GTK_RESPONSE_CANCEL,
                                                         list.saveLabel.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "horlix-preview.tsv");
        if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            char *file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
            int err = 0;
            if (file && !list.save(file, &err)) {
                GtkWidget *m = gtk_message_dialog_new(GTK_WINDOW(chooser), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                      GTK_BUTTONS_OK, "%s", list.saveFailed.c_str());
                std::string why = HostText("%1: %2", {file, SystemError(err).shown});
                gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(m), "%s", why.c_str());
                gtk_dialog_run(GTK_DIALOG(m));
                gtk_widget_destroy(m);
            }
            g_free(file);
        }
        gtk_widget_destroy(chooser);
    }
    gtk_widget_destroy(d);
    DrainEvents();
}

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
    // A name's bytes that are not UTF-8 and its control characters are shown escaped (GTK takes
    // only UTF-8).
    GtkWidget *d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                          hx::VisibleText(alert.message).c_str());
    if (!alert.explanation.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", hx::VisibleText(alert.explanation).c_str());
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
    // An Escape still held from stopping a walk ("canceled by user") must not also dismiss the
    // alert that reports it.
    IgnoreKeysHeldAtOpen(d);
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
    view.layoutLogSource = g_timeout_add(
        300,
        [](gpointer p) -> gboolean {
            auto *dialog = static_cast<DialogView *>(p);
            dialog->layoutLogSource = 0;
            WriteLayoutLog(dialog);
            return G_SOURCE_REMOVE;
        },
        &view);
    if (!hx::ModalLoopQuitRequested(window))
        g_main_loop_run(view.loop);
    hx::SetModelObserver(nullptr);
    if (view.layoutLogSource != 0)
        g_source_remove(view.layoutLogSource);
    gtk_widget_destroy(view.gtkWindow);
    view.gtkWindow = nullptr;
    // Idle work the dialog queued (a field's focus) still looks at the loop: it goes first.
    DrainEvents();
    g_main_loop_unref(view.loop);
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
