#include "app/display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The toolkit goes to X when told to, or when nothing names another display system.
bool UsesX11() {
    if (const char* platform = Env("QT_QPA_PLATFORM")) return std::strncmp(platform, "xcb", 3) == 0;
    return Env("WAYLAND_DISPLAY") == nullptr;
}

bool CanConnectToX11() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

}  // namespace

bool HasReachableDisplay() {
    if (Env("DISPLAY") == nullptr && Env("WAYLAND_DISPLAY") == nullptr &&
        Env("QT_QPA_PLATFORM") == nullptr)
        return false;
    if (UsesX11()) return Env("DISPLAY") != nullptr && CanConnectToX11();
    return true;
}
