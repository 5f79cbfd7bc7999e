// A private temporary folder per test, a destination and an input folder, and helpers to
// run one document through the engine.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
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

// Sets TMPDIR for the life of the object and puts the old value back afterwards.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::wstring& value) {
        if (const char* old = std::getenv("TMPDIR")) {
            saved_ = old;
        }
        setenv("TMPDIR", platform::ToNative(value).c_str(), 1);
    }
    ~ScopedTmpDir() {
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    ScopedTmpDir(const ScopedTmpDir&) = delete;
    ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

private:
    std::optional<std::string> saved_;
};

// What a test checks of a file it must not change.
struct FileStamp {
    std::vector<std::uint8_t> bytes;
    std::int64_t mtimeNs = 0;
    unsigned mode = 0;
    bool operator==(const FileStamp&) const = default;
};

inline std::optional<FileStamp> StampOf(const std::wstring& path) {
    struct stat st {};
    const auto bytes = testsupport::ReadFileBytes(path);
    if (!bytes || stat(platform::ToNative(path).c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileStamp{*bytes, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                     static_cast<unsigned>(st.st_mode)};
}

// The stamp of a regular file (a link followed); nothing for anything else, which is never
// read (a pipe would block).
inline std::optional<FileStamp> RegularFileStamp(const std::wstring& path) {
    struct stat st {};
    if (stat(platform::ToNative(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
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
        dest_ = root_.Join(L"Out") + L"/";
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

    std::vector<std::wstring> WorkspaceLeftovers() const {
        std::vector<std::wstring> left;
        for (const wchar_t* name :
             {L"TempDirChily", L"temp12temp.zip", L"temp12swe.odt", L"content1.xml"}) {
            if (platform::Exists(temp_ + name)) {
                left.push_back(name);
            }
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
    std::wstring temp_;  // the engine's temporary folder, ending in '/'
    std::wstring dest_;  // ending in '/'
};

}  // namespace pipelinetest
