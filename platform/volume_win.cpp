// The kind of volume a path lies on, on Windows: a network path by its form, an optical disc
// by the type of its drive.
#include "platform/volume.h"

#include "platform/platform.h"
#include "platform/win32.h"

namespace platform {

bool IsOnNetworkShare(const std::wstring& path) {
    // A network path begins with a backslash ("\\server\share\..."). A network share mapped
    // to a drive letter is not told apart from a local drive: it reads like one.
    return !path.empty() && (path.front() == L'\\' || path.front() == L'/');
}

bool IsOnOpticalDisc(const std::wstring& path) {
    // The root of the path's drive, from its first character. Any other form of path (a
    // network path, a relative one) has no drive letter of its own here, and is no disc.
    if (path.size() < 2 || path[1] != L':') {
        return false;
    }
    const wchar_t letter = path[0];
    if (!((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z'))) {
        return false;
    }
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    return GetDriveTypeW(root) == DRIVE_CDROM;
}

}  // namespace platform
