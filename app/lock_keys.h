// The state of the lock keys, for the status bar's CAP, NUM and SCRL indicators.
#pragma once

#include <functional>
#include <optional>

struct LockKeys {
    bool caps = false;
    bool num = false;
    bool scroll = false;
    bool operator==(const LockKeys&) const = default;
};

// Reads the lock keys from the display where it tells them (an X11 display); nothing where
// it does not (Wayland, no display).
std::optional<LockKeys> ReadLockKeysFromSystem();

using LockKeyReader = std::function<std::optional<LockKeys>()>;
