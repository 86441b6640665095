#include "desktop/DesktopProgress.h"

#include <libnotify/notify.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace hxhost {

namespace {

// GTK's pending work (drawing, a click) at a bounded cost: the walk waits meanwhile.
void handlePending()
{
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

void onStop(GtkButton *, gpointer data)
{
    *static_cast<bool *>(data) = true;
}

gboolean onKey(GtkWidget *, GdkEventKey *event, gpointer data)
{
    if (event->keyval != GDK_KEY_Escape)
        return FALSE;
    gtk_button_clicked(GTK_BUTTON(data));
    return TRUE;
}

// A session bus to send to: without one, GIO would try to start a bus of its own.
bool haveSessionBus()
{
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

void ProgressWindow::build(const ProgressState &state)
{
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), state.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window_), 460, -1);
    // Closing the window is no way to stop: only Stop is.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);

    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 14);
    gtk_container_add(GTK_CONTAINER(window_), box);

    items_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(items_), 0.0f);
    PangoAttrList *bold = pango_attr_list_new();
    pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(items_), bold);
    pango_attr_list_unref(bold);
    folder_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(folder_), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(folder_), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_width_chars(GTK_LABEL(folder_), 50);
    time_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(time_), 0.0f);
    stop_ = gtk_button_new_with_label(state.stopText.c_str());
    g_signal_connect(stop_, "clicked", G_CALLBACK(onStop), &stopClicked_);
    g_signal_connect(stop_, "clicked", G_CALLBACK(+[](GtkButton *b, gpointer self) {
                         ProgressWindow *w = static_cast<ProgressWindow *>(self);
                         w->stopping_ = true;
                         gtk_widget_set_sensitive(GTK_WIDGET(b), FALSE);
                     }),
                     this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(onKey), stop_);

    GtkWidget *buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_container_add(GTK_CONTAINER(buttons), stop_);
    gtk_box_pack_start(GTK_BOX(box), items_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), folder_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), time_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 6);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(stop_);
    // Up on the screen before the walk goes on; bounded, should the window manager be slow.
    gint64 until = g_get_monotonic_time() + 200 * 1000;
    while (!gtk_widget_get_mapped(window_) && g_get_monotonic_time() < until)
        g_main_context_iteration(nullptr, FALSE);
}

void ProgressWindow::show(const ProgressState &state)
{
    if (!window_)
        build(state);
    gtk_label_set_text(GTK_LABEL(items_), state.itemsText.c_str());
    gtk_label_set_text(GTK_LABEL(folder_), state.folder.c_str());
    gtk_widget_set_tooltip_text(folder_, state.folder.c_str());
    gtk_label_set_text(GTK_LABEL(time_), state.timeText.c_str());
    if (stopping_)
        gtk_button_set_label(GTK_BUTTON(stop_), state.stoppingText.c_str());
    handlePending();
}

void ProgressWindow::hide()
{
    if (!window_)
        return;
    gtk_widget_destroy(window_);
    window_ = items_ = folder_ = time_ = stop_ = nullptr;
    stopping_ = false;
    handlePending();
}

bool ProgressWindow::takeStop()
{
    if (window_)
        handlePending();
    bool was = stopClicked_;
    stopClicked_ = false;
    return was;
}

bool WorthNotifying(const CommandResult &result)
{
    if (result.text.empty())
        return false;
    return result.remembered || result.outcome != Outcome::Done || result.seconds > kNotifyAfterSeconds;
}

bool NotifyResult(const CommandResult &result)
{
    if (!haveSessionBus()) {
        fprintf(stderr, "horlix-host: no desktop notification: there is no session bus\n");
        return false;
    }
    if (!notify_is_initted() && !notify_init(result.plugin.c_str())) {
        fprintf(stderr, "horlix-host: no desktop notification: libnotify did not start\n");
        return false;
    }
    NotifyNotification *n = notify_notification_new(result.plugin.c_str(), result.text.c_str(), "horlix");
    notify_notification_set_category(n, "transfer.complete");
    GError *error = nullptr;
    bool shown = notify_notification_show(n, &error);
    if (!shown) {
        fprintf(stderr, "horlix-host: no desktop notification: %s\n", error ? error->message : "refused");
        if (error)
            g_error_free(error);
    }
    g_object_unref(n);
    return shown;
}

}  // namespace hxhost
