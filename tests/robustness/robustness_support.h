// Helpers of the robustness tests: snapshots of folder trees, the archive check of a
// stored document, and running the built ordwyn-repair program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace robustness {

// What is kept of one entry of a tree: enough to see any change to it.
struct Stamp {
    unsigned mode = 0;  // type and permission bits
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::uint64_t inode = 0;
    std::string linkTarget;
    std::optional<std::vector<std::uint8_t>> bytes;  // small regular files only
    bool operator==(const Stamp&) const = default;
};

using Snapshot = std::map<std::string, Stamp>;

// The stamp of one path, links not followed; nullopt when nothing is there.
std::optional<Stamp> StampOf(const std::string& path);

// Every entry below root (root itself included, as ""), links not followed, except the
// subtrees whose relative paths are listed in skip.
Snapshot TakeSnapshot(const std::string& root, const std::vector<std::string>& skip = {});

// One line per entry that appeared, went or changed.
std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after);

// Removes a tree as a user would, links removed and never followed.
void RemoveTree(const std::string& path);

// True when `unzip -t` finds the archive sound.
bool UnzipTestPasses(const std::string& path);

// The member names of an archive as stored (narrow bytes), in directory order, read with
// `unzip -Z1`'s view replaced by our own plain walk of the central directory.
std::optional<std::vector<std::string>> MemberNames(const std::string& path);

struct CliResult {
    int status = -1;  // exit status, or -signal
    std::string out;
    std::string err;
};

// Runs the built ordwyn-repair with TMPDIR set and the given current directory. When
// pauseAfter is given, the program is held as soon as it has written exactly that text to
// standard output (its next write blocks), onPause runs, and the program goes on.
CliResult RunCli(const std::vector<std::string>& args, const std::string& tmpdir,
                 const std::string& cwd, const std::string& pauseAfter = "",
                 const std::function<void()>& onPause = {});

}  // namespace robustness
