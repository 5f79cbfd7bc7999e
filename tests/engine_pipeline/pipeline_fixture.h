// A private temporary folder per test, a destination and an input folder, and helpers to
// run one document through the engine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/log_sink.h"
#include "engine/repair_engine.h"
#include "engine/workspace.h"
#include "platform/platform.h"
#include "tests/engine_pipeline/sample_document.h"
#include "tests/support/temp_dir.h"

namespace pipelinetest {

struct CollectLog : engine::ILogSink {
    std::vector<std::wstring> lines;
    void AppendLine(const std::wstring& line) override { lines.push_back(line); }
};

inline const std::vector<std::wstring> kFailLog = {L"Opening file..", L"Opening file Fail.."};

inline std::vector<std::wstring> MadeLog(const std::wstring& last) {
    std::vector<std::wstring> lines = {L"Opening file..",
                                       L"Opening file Done..",
                                       L"Extracting file content..",
                                       L"Extracting file content Done..",
                                       L"Making new file..",
                                       L"Making new file Done.."};
    if (!last.empty()) {
        lines.push_back(last);
    }
    return lines;
}

inline std::vector<std::wstring> StoredLog(const std::wstring& output) {
    return MadeLog(L"Repaired file name : " + output);
}

// Points the system's temporary folder (TMPDIR, or TMP on Windows) at a folder for the life
// of the object and puts the old value back afterwards.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::wstring& value)
        : env_(testsupport::kTempFolderVariable, value) {}

private:
    testsupport::ScopedEnvironment env_;
};

// What a test checks of a file it must not change.
struct FileStamp {
    std::vector<std::uint8_t> bytes;
    std::int64_t mtimeNs = 0;
    unsigned mode = 0;
    bool operator==(const FileStamp&) const = default;
};

inline std::optional<FileStamp> StampOf(const std::wstring& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto bytes = testsupport::ReadFileBytes(path);
    const fs::path native = testsupport::FsPath(path);
    const auto written = fs::last_write_time(native, ec);
    const fs::file_status status = fs::status(native, ec);
    if (!bytes || ec) {
        return std::nullopt;
    }
    return FileStamp{
        *bytes,
        std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count(),
        static_cast<unsigned>(status.permissions())};
}

// The stamp of a regular file (a link followed); nothing for anything else, which is never
// read (a pipe would block).
inline std::optional<FileStamp> RegularFileStamp(const std::wstring& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(testsupport::FsPath(path), ec)) {
        return std::nullopt;
    }
    return StampOf(path);
}

// The regular files of a folder by name, with their stamps.
inline std::vector<std::pair<std::wstring, FileStamp>> FolderStamps(const std::wstring& folder) {
    std::vector<std::pair<std::wstring, FileStamp>> stamps;
    std::vector<platform::DirEntry> entries;
    if (folder.empty() || !platform::ListFolder(platform::WithTrailingSep(folder), entries)) {
        return stamps;
    }
    for (const auto& e : entries) {
        const std::wstring path = platform::WithTrailingSep(folder) + e.name;
        if (auto stamp = RegularFileStamp(path)) {
            stamps.emplace_back(e.name, std::move(*stamp));
        }
    }
    return stamps;
}

class PipelineTest : public ::testing::Test {
protected:
    PipelineTest() : tmpBase_(root_.Join(L"tmp")), tmpDir_(tmpBase_) {}

    void SetUp() override {
        ASSERT_TRUE(platform::CreateFolder(tmpBase_));
        ASSERT_TRUE(platform::CreateFolder(root_.Join(L"Out")));
        ASSERT_TRUE(platform::CreateFolder(root_.Join(L"In")));
        temp_ = engine::GetTempFolder();
        ASSERT_FALSE(temp_.empty());
        dest_ = root_.Join(L"Out/");
    }

    std::wstring In(const std::wstring& name) const { return root_.Join(L"In/" + name); }

    std::wstring WriteSample(const std::wstring& path) const {
        EXPECT_TRUE(testsupport::WriteFileBytes(path, sampledoc::Bytes()));
        return path;
    }

    // One engine for one document, as the batch run does it.
    std::vector<std::wstring> Repair(const std::wstring& source, bool* stored = nullptr) {
        return RepairInto(source, dest_, stored);
    }
    // Every run also checks what no run may do: change the document (its bytes, time or
    // mode), or replace or change a file that was in the destination before.
    std::vector<std::wstring> RepairInto(const std::wstring& source, const std::wstring& dest,
                                         bool* stored = nullptr) {
        const std::optional<FileStamp> sourceBefore = RegularFileStamp(source);
        const auto destBefore = FolderStamps(dest);
        CollectLog log;
        bool result = false;
        {
            engine::CRepairEngine engine;
            result = engine.RepairDocument(source, dest, log);
        }
        if (stored != nullptr) {
            *stored = result;
        }
        if (sourceBefore) {
            EXPECT_EQ(RegularFileStamp(source), sourceBefore)
                << platform::ToNative(source) << " changed";
        }
        for (const auto& [name, stamp] : destBefore) {
            EXPECT_EQ(RegularFileStamp(platform::WithTrailingSep(dest) + name), stamp)
                << platform::ToNative(name) << " in the destination changed";
        }
        return log.lines;
    }

    // What the engines left in the temporary folder: nothing, since each works in a folder
    // of its own and deletes it when it goes.
    std::vector<std::wstring> WorkspaceLeftovers() const {
        std::vector<std::wstring> left;
        std::vector<platform::DirEntry> entries;
        platform::ListFolder(temp_, entries);
        for (const auto& e : entries) {
            left.push_back(e.name);
        }
        return left;
    }

    std::vector<std::wstring> DestinationEntries() const {
        std::vector<platform::DirEntry> entries;
        platform::ListFolder(dest_, entries);
        std::vector<std::wstring> names;
        for (const auto& e : entries) {
            names.push_back(e.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempDir root_;
    std::wstring tmpBase_;
    ScopedTmpDir tmpDir_;
    std::wstring temp_;  // the engine's temporary folder, ending in the separator
    std::wstring dest_;  // ending in the separator
};

}  // namespace pipelinetest
