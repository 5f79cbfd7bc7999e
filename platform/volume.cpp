// The kind of volume a path lies on: network shares from the mount table, optical discs
// from the file system's type.
#include "platform/volume.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

// A relative path joined to the current directory; an empty path stays empty.
std::wstring Absolute(const std::wstring& path) {
    if (path.empty() || path.front() == kSep) {
        return path;
    }
    return WithTrailingSep(CurrentDirectory()) + path;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

// The path with "." and ".." resolved and repeated or trailing separators dropped, by its
// text alone. A ".." that has nothing left to remove is kept; a relative path that comes to
// nothing is ".".
std::string Cleaned(const std::string& path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> kept;
    for (const std::string_view part : Split(path, '/')) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == ".." && !kept.empty() && kept.back() != "..") {
            kept.pop_back();
        } else {
            kept.push_back(part);
        }
    }
    if (!absolute && kept.empty()) {
        return path.empty() ? std::string() : std::string(".");
    }
    std::string cleaned = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            cleaned += '/';
        }
        cleaned += kept[i];
    }
    return cleaned;
}

// The folder part of an absolute path: everything before its last separator, the root for
// a name at the root.
std::string FolderOf(const std::string& path) {
    const std::size_t last = path.rfind('/');
    if (last == std::string::npos) {
        return {};
    }
    return last == 0 ? std::string("/") : path.substr(0, last);
}

// The mount table writes blanks, tabs, line ends and backslashes in a mount point as \ooo.
std::string Unescaped(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '3') {
            out += static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 +
                                     (raw[i + 3] - '0'));
            i += 3;
        } else {
            out += raw[i];
        }
    }
    return out;
}

bool StatFs(const std::wstring& path, struct statfs& out) {
    if (::statfs(ToNative(path).c_str(), &out) == 0) {
        return true;
    }
    // The file may be gone; its folder still tells the file system.
    const std::string folder = FolderOf(Cleaned(ToNative(Absolute(path))));
    return ::statfs(folder.c_str(), &out) == 0;
}

}  // namespace

std::wstring MountTypeIn(std::string_view mountinfo, const std::wstring& path) {
    const std::string cleaned = Cleaned(ToNative(path));
    std::string_view bestType;
    std::size_t bestLength = 0;
    bool found = false;
    for (const std::string_view line : Split(mountinfo, '\n')) {
        // ID, parent ID, device, root, mount point, options, optional fields, "-", type, ...
        const std::vector<std::string_view> fields = Split(line, ' ');
        if (fields.size() < 7) {
            continue;
        }
        const auto dash = std::find(fields.begin() + 6, fields.end(), "-");
        if (dash == fields.end() || std::next(dash) == fields.end()) {
            continue;
        }
        const std::string point = Unescaped(fields[4]);
        const bool holds = point == "/" || cleaned == point ||
                           (cleaned.size() > point.size() && cleaned.starts_with(point) &&
                            cleaned[point.size()] == '/');
        // Of two mounts at the same point, the first listed counts.
        if (holds && (!found || point.size() > bestLength)) {
            found = true;
            bestLength = point.size();
            bestType = *std::next(dash);
        }
    }
    return FromNative(std::string(bestType));
}

bool IsOnNetworkShare(const std::wstring& path) {
    // Desktop network mounts (smb://, sftp://, ...) appear under the user's runtime folder.
    const char* runtimeFolder = std::getenv("XDG_RUNTIME_DIR");
    const std::wstring runtime = runtimeFolder != nullptr && runtimeFolder[0] != '\0'
                                     ? FromNative(runtimeFolder)
                                     : L"/run/user/" + std::to_wstring(::getuid());
    if (path.starts_with(runtime + L"/gvfs/")) {
        return true;
    }

    std::ifstream table("/proc/self/mountinfo", std::ios::binary);
    if (!table) {
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>()};
    static const wchar_t* const kNetworkTypes[] = {
        L"nfs", L"nfs4", L"cifs", L"smb3", L"smbfs", L"fuse.sshfs", L"fuse.gvfsd-fuse"};
    const std::wstring type = MountTypeIn(text, Absolute(path));
    return std::find(std::begin(kNetworkTypes), std::end(kNetworkTypes), type) !=
           std::end(kNetworkTypes);
}

bool IsOnOpticalDisc(const std::wstring& path) {
    struct statfs st {};
    if (!StatFs(path, st)) {
        return false;
    }
    const auto type = static_cast<std::uint32_t>(st.f_type);
    if (type == 0x9660u) {
        return true;  // ISO 9660 is read-only by nature
    }
    if (type != 0x15013346u) {
        return false;  // UDF: refused when mounted read-only
    }
    struct statvfs vst {};
    if (::statvfs(ToNative(path).c_str(), &vst) != 0) {
        return false;
    }
    return (vst.f_flag & ST_RDONLY) != 0;
}

}  // namespace platform
