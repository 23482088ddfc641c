#include "app/display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QLibraryInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

QByteArray Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? QByteArray(value) : QByteArray();
}

bool CanConnectToX11() {
    if (Env("DISPLAY").isEmpty()) return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

// Where a Wayland client finds its compositor: WAYLAND_DISPLAY (wayland-0 by default) in
// XDG_RUNTIME_DIR, or an absolute path.
QByteArray WaylandSocketPath() {
    QByteArray name = Env("WAYLAND_DISPLAY");
    if (name.isEmpty()) name = "wayland-0";
    if (name.startsWith('/')) return name;
    const QByteArray runtime = Env("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QByteArray() : runtime + '/' + name;
}

// A connected socket to the compositor, or -1.
int ConnectToCompositor() {
    const QByteArray path = WaylandSocketPath();
    sockaddr_un address{};
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void NoteSeat(void* seen, wl_registry* /*registry*/, uint32_t /*name*/, const char* interface,
              uint32_t /*version*/) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0) *static_cast<bool*>(seen) = true;
}

void IgnoreRemovedGlobal(void* /*seen*/, wl_registry* /*registry*/, uint32_t /*name*/) {}

// Whether the compositor at the other end of `fd` (which this closes) has a seat among its
// globals. One without (weston's headless backend) has no keyboard or pointer to give, and the
// toolkit's Wayland platform crashes there as soon as a text field has the focus.
bool CompositorHasASeat(int fd) {
    wl_display* display = wl_display_connect_to_fd(fd);
    if (display == nullptr) return false;
    static const wl_registry_listener kListener = {NoteSeat, IgnoreRemovedGlobal};
    bool seat = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kListener, &seat);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered && seat;
}

bool CanUseWaylandCompositor() {
    // Handed over already connected: asking would spend the connection the toolkit needs.
    if (!Env("WAYLAND_SOCKET").isEmpty()) return true;
    const int fd = ConnectToCompositor();
    return fd >= 0 && CompositorHasASeat(fd);
}

bool WaylandPluginInstalled() {
    QStringList folders =
        QString::fromLocal8Bit(Env("QT_PLUGIN_PATH")).split(u':', Qt::SkipEmptyParts);
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    for (const QString& folder : folders) {
        const QDir platforms(folder + QStringLiteral("/platforms"));
        if (!platforms.entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

// Whether the platform named (as in QT_QPA_PLATFORM, options after ':' included) can open a
// window. Platforms without a display server (offscreen, vnc, eglfs...) are left to the toolkit.
bool CanOpenWindowOn(const QByteArray& platform) {
    const QByteArray name = platform.split(':').front().trimmed();
    if (name == "xcb") return CanConnectToX11();
    if (name.startsWith("wayland")) return WaylandPluginInstalled() && CanUseWaylandCompositor();
    return !name.isEmpty();
}

}  // namespace

bool PrepareDisplay() {
    const QByteArray requested = Env("QT_QPA_PLATFORM");
    if (!requested.isEmpty()) {
        for (const QByteArray& platform : requested.split(';')) {
            if (CanOpenWindowOn(platform)) {
                ::setenv("QT_QPA_PLATFORM", platform.constData(), 1);
                return true;
            }
        }
        return false;
    }
    const bool waylandSession =
        !Env("WAYLAND_DISPLAY").isEmpty() || Env("XDG_SESSION_TYPE") == "wayland";
    if (waylandSession && CanOpenWindowOn("wayland")) {
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        return true;
    }
    if (CanConnectToX11()) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        return true;
    }
    return false;
}
