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
    // The indicators by their names, as the keyboard description gives them. The program
    // has one display, so the names' atoms are looked up once, not at every look.
    static const Atom caps = XInternAtom(display, "Caps Lock", False);
    static const Atom num = XInternAtom(display, "Num Lock", False);
    static const Atom scroll = XInternAtom(display, "Scroll Lock", False);
    const auto isOn = [display](Atom atom, bool& on) {
        Bool state = False;
        if (!XkbGetNamedIndicator(display, atom, nullptr, &state, nullptr, nullptr)) {
            return false;
        }
        on = state != False;
        return true;
    };
    LockKeys keys;
    if (!isOn(caps, keys.caps) || !isOn(num, keys.num)) {
        return std::nullopt;
    }
    // Many keyboards have no Scroll Lock indicator; it then counts as off.
    isOn(scroll, keys.scroll);
    return keys;
}
