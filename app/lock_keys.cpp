#include "app/lock_keys.h"

#include <QGuiApplication>

// Xlib's headers come last: their macros (None, Bool, Status, ...) clash with Qt's names.
#include <X11/XKBlib.h>

std::optional<LockKeys> ReadLockKeysFromSystem() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) {
        return std::nullopt;
    }
    // The indicators by their names, as the keyboard description gives them.
    const auto isOn = [display](const char* name, bool& on) {
        const Atom atom = XInternAtom(display, name, True);
        Bool state = False;
        if (atom == 0 || !XkbGetNamedIndicator(display, atom, nullptr, &state, nullptr, nullptr)) {
            return false;
        }
        on = state != False;
        return true;
    };
    LockKeys keys;
    if (!isOn("Caps Lock", keys.caps) || !isOn("Num Lock", keys.num)) {
        return std::nullopt;
    }
    // Many keyboards have no Scroll Lock indicator; it then counts as off.
    isOn("Scroll Lock", keys.scroll);
    return keys;
}
