// What kind of volume a path lies on, for the warnings and refusals of the desktop program:
// a document on a network share is better copied first, and a folder on an optical disc
// cannot take the repaired copies. Paths are wide strings, as everywhere in platform/.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A file on a network file system: NFS, SMB/CIFS, or a desktop's network mount (GVFS,
// SSHFS). Decided from the path and the mount table alone, which never touches the share
// itself: a share whose server is gone cannot hang the caller. False when the mount table
// cannot be read.
bool IsOnNetworkShare(const std::wstring& path);

// A folder on a read-only optical-disc file system (ISO 9660, or UDF mounted read-only).
// False when the file system cannot be asked.
bool IsOnOpticalDisc(const std::wstring& path);

// The type of the file system mounted where `path` lies ("ext4", "nfs4", ...), from the text
// of a mount table in the form of /proc/self/mountinfo: the mount whose mount point is the
// longest leading part of the path, "." and ".." resolved. Empty when no mount holds it.
std::wstring MountTypeIn(std::string_view mountinfo, const std::wstring& path);

}  // namespace platform
