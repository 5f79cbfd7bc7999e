// The lock keys on Windows: the toggle state the system keeps for the calling thread's
// keyboard input, which every desktop has, so there is always an answer.
#include "app/lock_keys.h"

#include "platform/win32.h"

std::optional<LockKeys> ReadLockKeysFromSystem() {
    // The low bit of GetKeyState is the key's toggle.
    const auto toggled = [](int key) { return (GetKeyState(key) & 1) != 0; };
    LockKeys keys;
    keys.caps = toggled(VK_CAPITAL);
    keys.num = toggled(VK_NUMLOCK);
    keys.scroll = toggled(VK_SCROLL);
    return keys;
}
