#include "desktop/DesktopProgress.h"

#include "HostText.h"

#include <gdk/gdkx.h>
#include <libnotify/notify.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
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

// Why the person gets no notification, on standard error in their language.
void noNotification(const std::string &why)
{
    fprintf(stderr, "horlix-host: %s\n", HostText("no desktop notification: %1", {why}).c_str());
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

// The keys down when a window opened and not seen up since. Their release may go to another
// window (the dialog whose OK the Return pressed), so the server is also asked while any is held.
struct HeldKeys {
    Display *x = nullptr;
    std::bitset<256> keys;
    guint poll = 0;

    static bool down(const char map[32], int code)
    {
        return static_cast<unsigned char>(map[code / 8]) & (1u << (code % 8));
    }
    void readDown()
    {
        char map[32];
        XQueryKeymap(x, map);
        for (int code = 0; code < 256; ++code)
            keys[code] = down(map, code);
    }
    // A key up on the server is let go, unless events are still to be handled: repeats of it
    // sent before it went up come first, and must still not count.
    void forgetReleased()
    {
        char map[32];
        XQueryKeymap(x, map);  // a round trip: every event sent before it is queued by now
        if (XEventsQueued(x, QueuedAlready) > 0 || gdk_events_pending())
            return;
        for (int code = 0; code < 256; ++code) {
            if (!down(map, code))
                keys.reset(code);
        }
    }
};

}  // namespace

void IgnoreKeysHeldAtOpen(GtkWidget *window)
{
    auto *held = new HeldKeys;
    held->x = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window));
    held->readDown();
    if (held->keys.any()) {
        held->poll = g_timeout_add(30, +[](gpointer p) -> gboolean {
            auto *h = static_cast<HeldKeys *>(p);
            h->forgetReleased();
            if (h->keys.any())
                return G_SOURCE_CONTINUE;
            h->poll = 0;
            return G_SOURCE_REMOVE;
        }, held);
    }
    g_object_set_data_full(G_OBJECT(window), "horlix-keys-held-at-open", held, [](gpointer p) {
        auto *h = static_cast<HeldKeys *>(p);
        if (h->poll)
            g_source_remove(h->poll);
        delete h;
    });
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget *, GdkEventKey *e, gpointer p) -> gboolean {
                         return static_cast<HeldKeys *>(p)->keys.test(e->hardware_keycode & 0xff);
                     }),
                     held);
    g_signal_connect(window, "key-release-event", G_CALLBACK(+[](GtkWidget *, GdkEventKey *e, gpointer p) -> gboolean {
                         static_cast<HeldKeys *>(p)->keys.reset(e->hardware_keycode & 0xff);
                         return FALSE;
                     }),
                     held);
}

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
    IgnoreKeysHeldAtOpen(window_);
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
        noNotification(HostText("there is no session bus"));
        return false;
    }
    if (!notify_is_initted() && !notify_init(result.plugin.c_str())) {
        noNotification(HostText("libnotify did not start"));
        return false;
    }
    NotifyNotification *n = notify_notification_new(result.plugin.c_str(), result.text.c_str(), "horlix");
    notify_notification_set_category(n, "transfer.complete");
    GError *error = nullptr;
    bool shown = notify_notification_show(n, &error);
    if (!shown) {
        noNotification(error ? error->message : HostText("the notification server refused it"));
        if (error)
            g_error_free(error);
    }
    g_object_unref(n);
    return shown;
}

}  // namespace hxhost

namespace hxhost {

namespace {

// This host's own executable, for the process that keeps the notification.
std::string ownExecutable()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

void newSession(gpointer)
{
    setsid();
}

}  // namespace

bool NotifyResultWithUndo(const CommandResult &result)
{
    if (!haveSessionBus()) {
        noNotification(HostText("there is no session bus"));
        return false;
    }
    std::string exe = ownExecutable();
    int fds[2];
    if (exe.empty() || pipe2(fds, O_CLOEXEC) != 0)
        return NotifyResult(result);
    const char *argv[] = {exe.c_str(), "--undo-notification", result.journal.c_str(), result.plugin.c_str(),
                          result.text.c_str(), nullptr};
    // Options meant for this run (a script, a report) are not that process's.
    gchar **env = g_environ_unsetenv(g_get_environ(), "HORLIX_HOST_OPTIONS");
    gint source[] = {fds[1]};
    gint target[] = {3};
    GError *error = nullptr;
    // Detached (GLib forks twice), in a session of its own, holding none of this host's files
    // open: whoever waits for this host's end or output does not wait for the notification.
    gboolean started = g_spawn_async_with_pipes_and_fds(
        nullptr, argv, env,
        GSpawnFlags(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), newSession,
        nullptr, -1, -1, -1, source, target, 1, nullptr, nullptr, nullptr, nullptr, &error);
    g_strfreev(env);
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        std::string why = error ? error->message : HostText("its process did not start");
        fprintf(stderr, "horlix-host: %s\n", HostText("no undo in the notification: %1", {why}).c_str());
        if (error)
            g_error_free(error);
        return NotifyResult(result);
    }
    // Its answer: "" once the notification is up, else why not; EOF without one is a failure.
    std::string answer;
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    bool complete = false;
    while (!complete) {
        gint64 left = (deadline - g_get_monotonic_time()) / 1000;
        struct pollfd p = {fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
            answer = HostText("the notification's process did not answer");
            break;
        }
        char buf[512];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (answer.empty())
                answer = HostText("the notification's process ended");
            break;
        }
        answer.append(buf, static_cast<size_t>(n));
        size_t nl = answer.find('\n');
        if (nl != std::string::npos) {
            answer.resize(nl);
            complete = true;
        }
    }
    close(fds[0]);
    if (!answer.empty())
        noNotification(answer);
    return answer.empty();
}

bool OfferUndo(const std::string &summary, const std::string &body, const std::string &undoLabel, int seconds,
               const std::function<void(const std::string &problem)> &shown)
{
    if (!haveSessionBus()) {
        shown(HostText("there is no session bus"));
        return false;
    }
    if (!notify_is_initted() && !notify_init(summary.c_str())) {
        shown(HostText("libnotify did not start"));
        return false;
    }
    bool buttons = false;
    GList *caps = notify_get_server_caps();
    for (GList *c = caps; c; c = c->next)
        buttons = buttons || g_strcmp0(static_cast<const char *>(c->data), "actions") == 0;
    g_list_free_full(caps, g_free);

    struct Wait {
        GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
        bool chosen = false;
        bool closed = false;
        guint limit = 0;  // the time bound's source while it runs
    } wait;
    NotifyNotification *n = notify_notification_new(summary.c_str(), body.c_str(), "horlix");
    notify_notification_set_category(n, "transfer.complete");
    if (buttons) {
        notify_notification_add_action(
            n, "undo", undoLabel.c_str(),
            +[](NotifyNotification *, char *, gpointer data) {
                auto *w = static_cast<Wait *>(data);
                w->chosen = true;
                g_main_loop_quit(w->loop);
            },
            &wait, nullptr);
        g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification *, gpointer data) {
                             auto *w = static_cast<Wait *>(data);
                             w->closed = true;
                             g_main_loop_quit(w->loop);
                         }),
                         &wait);
    }
    GError *error = nullptr;
    if (!notify_notification_show(n, &error)) {
        shown(error ? error->message : HostText("the notification server refused it"));
        if (error)
            g_error_free(error);
        g_object_unref(n);
        g_main_loop_unref(wait.loop);
        return false;
    }
    shown("");
    if (buttons) {
        wait.limit = g_timeout_add_seconds(
            static_cast<guint>(seconds),
            +[](gpointer data) -> gboolean {
                auto *w = static_cast<Wait *>(data);
                w->limit = 0;
                g_main_loop_quit(w->loop);
                return G_SOURCE_REMOVE;
            },
            &wait);
        g_main_loop_run(wait.loop);
        if (wait.limit)
            g_source_remove(wait.limit);
        // A button that would no longer do anything is not left on the screen (a chosen one
        // closes its notification itself).
        if (!wait.closed && !wait.chosen)
            notify_notification_close(n, nullptr);
    }
    g_object_unref(n);
    g_main_loop_unref(wait.loop);
    return wait.chosen;
}

}  // namespace hxhost
