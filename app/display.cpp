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

bool CanConnectToWayland() {
    if (!Env("WAYLAND_SOCKET").isEmpty()) return true;  // handed over already connected
    const QByteArray path = WaylandSocketPath();
    sockaddr_un address{};
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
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
    if (name.startsWith("wayland")) return WaylandPluginInstalled() && CanConnectToWayland();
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
