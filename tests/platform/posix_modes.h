// What the POSIX tests of the platform layer read back of the files it made: the path as the
// system takes it, and the permission bits.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platformtest {

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

inline std::string Native(const std::wstring& path) {
    return platform::ToNative(path);
}

// The permission bits (with set-id and sticky) of a path, links not followed.
inline mode_t ModeOf(const std::wstring& path) {
    struct stat st {};
    EXPECT_EQ(lstat(Native(path).c_str(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace platformtest
