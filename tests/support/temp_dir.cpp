/*
 * Gives tests disposable folders and process state that restores itself. TempDir makes a randomly
 * named folder under the system temporary folder and deletes it, with everything inside, when
 * destroyed. ScopedEnvironment and ScopedCurrentDirectory restore a variable or the working folder
 * when they end. Paths cross between the layer's wide strings and std::filesystem through ToPath
 * and FromPath, and whole files are read or written as bytes.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/platform.h"
#ifdef _WIN32
#include <stdlib.h>

#include "platform/win32.h"
#endif

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Windows names files in UTF-16, which std::filesystem takes as it is; POSIX systems take the
// layer's native bytes.
fs::path ToPath(const std::wstring& path) {
#ifdef _WIN32
    return fs::path(path);
#else
    return fs::path(platform::ToNative(path));
#endif
}

std::wstring FromPath(const fs::path& path) {
#ifdef _WIN32
    return path.wstring();
#else
    return platform::FromNative(path.string());
#endif
}

}  // namespace

#ifdef _WIN32
const wchar_t* const kTempFolderVariable = L"TMP";

void SetEnvironment(const std::wstring& name, const std::optional<std::wstring>& value) {
    // Both the process environment and the C runtime's copy are set, so GetEnvironmentVariableW
    // and _wgetenv agree; an empty value given to _wputenv_s removes the variable from the
    // runtime's copy.
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    _wputenv_s(name.c_str(), value ? value->c_str() : L"");
}

std::optional<std::wstring> GetEnvironment(const std::wstring& name) {
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(name.c_str(), value.data(), size);
    // size counts the terminating null and n does not: "C:\T" gives size 5 and n 4. If the value
    // grew between the two calls, n is at least size and the result is empty.
    value.resize(n < size ? n : 0);
    return value;
}
#else
const wchar_t* const kTempFolderVariable = L"TMPDIR";

void SetEnvironment(const std::wstring& name, const std::optional<std::wstring>& value) {
    if (value) {
        setenv(platform::ToNative(name).c_str(), platform::ToNative(*value).c_str(), 1);
    } else {
        unsetenv(platform::ToNative(name).c_str());
    }
}

std::optional<std::wstring> GetEnvironment(const std::wstring& name) {
    const char* value = std::getenv(platform::ToNative(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return platform::FromNative(value);
}
#endif

ScopedEnvironment::ScopedEnvironment(const std::wstring& name,
                                     const std::optional<std::wstring>& value)
    : name_(name), saved_(GetEnvironment(name)) {
    SetEnvironment(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    SetEnvironment(name_, saved_);
}

fs::path FsPath(const std::wstring& path) {
    return ToPath(path);
}

TempDir::TempDir() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        throw std::runtime_error("no system temporary folder");
    }
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Up to 100 random names below one billion are tried; create_directory returns false when
        // the name already exists, and the next name is tried.
        const fs::path candidate = base / ("ordwyn-test-" + std::to_string(rng() % 1000000000));
        if (fs::create_directory(candidate, ec)) {
            path_ = FromPath(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary test folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    const fs::path root = ToPath(path_);
    // Folders without write permission would keep their entries; give it back first.
    // The iterator does not descend into symbolic links to folders.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entryEc;
        // A folder needs write and search permission before its entries can be removed; a link's
        // own permissions are left alone.
        bool unlock = it->is_directory(entryEc) && !it->is_symlink(entryEc);
#ifdef _WIN32
        // Windows does not delete a read-only file either.
        unlock = unlock || (it->is_regular_file(entryEc) && !it->is_symlink(entryEc));
#endif
        if (unlock) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entryEc);
        }
    }
    // Removes the whole tree; a failure is left in ec and the folder may remain.
    fs::remove_all(root, ec);
}

std::wstring TempDir::Join(const std::wstring& name) const {
    // The name's '/' become the system separator before it is appended to the folder.
    return platform::WithTrailingSep(path_) + Native(name);
}

std::wstring Native(std::wstring path) {
    // Tests name their files with '/' between folders; Windows paths take its own separator.
    std::replace(path.begin(), path.end(), L'/', platform::kSep);
    return path;
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::wstring& path) {
    // Both calls throw on failure, so a missing folder fails the constructor and nothing is
    // restored later.
    previous_ = fs::current_path();
    fs::current_path(ToPath(path));
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    std::error_code ec;
    // The error-code form keeps the destructor from throwing when the old folder is gone.
    fs::current_path(previous_, ec);
}

std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::wstring& path) {
    std::ifstream in(ToPath(path), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // Reaching the end sets eofbit and failbit; only badbit marks a real read error.
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(ToPath(path), std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // close flushes the buffer, so failbit here also covers a failed flush.
    return !out.fail();
}

}  // namespace testsupport
