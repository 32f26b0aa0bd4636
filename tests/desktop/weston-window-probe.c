// A Weston module for the Wayland desktop test. It reports each window the compositor maps, as
// the compositor sees it (the client's pid, the app id and the title), and on SIGUSR2 asks every
// window to close, as a frame's close button or a shell's close shortcut does: the client gets
// xdg_toplevel.close and decides itself what to do. A headless Weston has no seat, so no input
// could ask for it instead.
//
// Lines, appended to the file named by QELT_PROBE_REPORT:
//   ready
//   window pid=PID app_id=APP_ID title=TITLE
//   close pid=PID app_id=APP_ID        (or "close: no window")
//   gone pid=PID app_id=APP_ID         (the client destroyed the window's surface)
#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <weston.h>

#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct probe {
    FILE *report;
    struct wl_list surfaces; // struct watched.link
    struct wl_listener surface_created;
    struct wl_listener compositor_destroyed;
    struct wl_event_source *close_signal;
};

struct watched {
    struct probe *probe;
    struct weston_surface *surface;
    struct wl_list link;
    struct wl_listener committed;
    struct wl_listener destroyed;
    bool reported;
    int pid;
    char *app_id;
};

static const char *OrNone(const char *text)
{
    return text != NULL ? text : "(none)";
}

static void Report(struct probe *probe, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void Report(struct probe *probe, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(probe->report, format, arguments);
    va_end(arguments);
    fflush(probe->report);
}

static void Forget(struct watched *watched)
{
    wl_list_remove(&watched->committed.link);
    wl_list_remove(&watched->destroyed.link);
    wl_list_remove(&watched->link);
    free(watched->app_id);
    free(watched);
}

// The shell maps a window in its own commit handler, which runs before this signal's listeners.
static void OnCommitted(struct wl_listener *listener, void *data)
{
    struct watched *watched = wl_container_of(listener, watched, committed);
    struct weston_surface *surface = data;
    if (watched->reported || !weston_surface_is_desktop_surface(surface) || !weston_surface_is_mapped(surface))
        return;
    struct weston_desktop_surface *window = weston_surface_get_desktop_surface(surface);
    const char *app_id = weston_desktop_surface_get_app_id(window);
    watched->reported = true;
    watched->pid = weston_desktop_surface_get_pid(window);
    watched->app_id = app_id != NULL ? strdup(app_id) : NULL;
    Report(watched->probe, "window pid=%d app_id=%s title=%s\n", watched->pid, OrNone(app_id),
           OrNone(weston_desktop_surface_get_title(window)));
}

static void OnDestroyed(struct wl_listener *listener, void *data)
{
    (void)data;
    struct watched *watched = wl_container_of(listener, watched, destroyed);
    if (watched->reported)
        Report(watched->probe, "gone pid=%d app_id=%s\n", watched->pid, OrNone(watched->app_id));
    Forget(watched);
}

static void OnSurfaceCreated(struct wl_listener *listener, void *data)
{
    struct probe *probe = wl_container_of(listener, probe, surface_created);
    struct weston_surface *surface = data;
    struct watched *watched = calloc(1, sizeof *watched);
    if (watched == NULL)
        return;
    watched->probe = probe;
    watched->surface = surface;
    watched->committed.notify = OnCommitted;
    wl_signal_add(&surface->commit_signal, &watched->committed);
    watched->destroyed.notify = OnDestroyed;
    wl_signal_add(&surface->destroy_signal, &watched->destroyed);
    wl_list_insert(&probe->surfaces, &watched->link);
}

static int OnCloseSignal(int signal, void *data)
{
    (void)signal;
    struct probe *probe = data;
    int asked = 0;
    struct watched *watched;
    wl_list_for_each(watched, &probe->surfaces, link) {
        if (!watched->reported || !weston_surface_is_desktop_surface(watched->surface))
            continue;
        Report(probe, "close pid=%d app_id=%s\n", watched->pid, OrNone(watched->app_id));
        weston_desktop_surface_close(weston_surface_get_desktop_surface(watched->surface));
        ++asked;
    }
    if (asked == 0)
        Report(probe, "close: no window\n");
    return 0;
}

static void OnCompositorDestroyed(struct wl_listener *listener, void *data)
{
    (void)data;
    struct probe *probe = wl_container_of(listener, probe, compositor_destroyed);
    struct watched *watched, *next;
    wl_list_for_each_safe(watched, next, &probe->surfaces, link)
        Forget(watched);
    wl_list_remove(&probe->surface_created.link);
    wl_list_remove(&probe->compositor_destroyed.link);
    wl_event_source_remove(probe->close_signal);
    fclose(probe->report);
    free(probe);
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
    (void)argc;
    (void)argv;
    const char *path = getenv("QELT_PROBE_REPORT");
    if (path == NULL || *path == '\0') {
        weston_log("window probe: QELT_PROBE_REPORT names no file\n");
        return -1;
    }
    struct probe *probe = calloc(1, sizeof *probe);
    if (probe == NULL)
        return -1;
    probe->report = fopen(path, "a");
    if (probe->report == NULL) {
        weston_log("window probe: cannot open %s\n", path);
        free(probe);
        return -1;
    }
    wl_list_init(&probe->surfaces);
    // Not SIGUSR1: Weston's Xwayland module takes that one.
    probe->close_signal =
        wl_event_loop_add_signal(wl_display_get_event_loop(compositor->wl_display), SIGUSR2, OnCloseSignal, probe);
    probe->surface_created.notify = OnSurfaceCreated;
    wl_signal_add(&compositor->create_surface_signal, &probe->surface_created);
    probe->compositor_destroyed.notify = OnCompositorDestroyed;
    wl_signal_add(&compositor->destroy_signal, &probe->compositor_destroyed);
    Report(probe, "ready\n");
    return 0;
}
