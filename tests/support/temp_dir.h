// Temporary folders and whole-file helpers for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, unique to this object. The whole
// tree is removed when the object goes, read-only files and folders included; symbolic
// links inside it are removed, never followed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a trailing separator.
    const std::wstring& Path() const { return path_; }
    // The folder joined with a relative name, whose '/' become the platform's separator.
    std::wstring Join(const std::wstring& name) const;

private:
    std::wstring path_;
};

// The path with each '/' turned into the platform's separator, for paths that tests write
// with '/' between folders.
std::wstring Native(std::wstring path);

// Makes a folder the current directory for the life of the object and restores the
// previous one afterwards.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::wstring& path);
    ~ScopedCurrentDirectory();
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// Sets an environment variable (nullopt: removes it) for the life of the object and puts the
// old value back afterwards. On Windows both the system's and the C library's copy of the
// environment change.
class ScopedEnvironment {
public:
    ScopedEnvironment(const std::wstring& name, const std::optional<std::wstring>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> saved_;
};

// The environment variable the system's temporary folder comes from: TMPDIR on POSIX
// systems, TMP on Windows (GetTempPathW asks it first).
extern const wchar_t* const kTempFolderVariable;

// Sets or removes an environment variable for good; GetEnvironment reads it.
void SetEnvironment(const std::wstring& name, const std::optional<std::wstring>& value);
std::optional<std::wstring> GetEnvironment(const std::wstring& name);

// A path of this layer as std::filesystem takes it.
std::filesystem::path FsPath(const std::wstring& path);

// The whole content of a file; nullopt when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::wstring& path);
// Creates or replaces the file with the bytes; false on failure.
bool WriteFileBytes(const std::wstring& path, const std::vector<std::uint8_t>& bytes);

}  // namespace testsupport
