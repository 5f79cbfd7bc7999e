// Shared pieces of the salvage and extraction tests: a private temporary folder per test
// (so every test has a workspace of its own), an engine opened on a damaged document
// written there, and readers for what the engine left behind.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/member_scan.h"
#include "engine/repair_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace salvagetest {

using testsupport::Bytes;

class SalvageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the damaged document into the test's folder and opens a fresh engine on it.
    engine::CRepairEngine& Open(const Bytes& document);

    // Builds the one-member archive of the member whose header was read from the engine's
    // file, as the salvage of that member does.
    bool BuildSingleMemberArchive(const engine::LocalHeaderInfo& info, const std::wstring& name,
                                  std::int64_t dataOffset);

    // The test's own folder, which $TMPDIR points at while the test runs.
    const testsupport::TempDir& Root() const { return *root_; }
    std::wstring Workspace() const;  // ends in the separator
    std::optional<Bytes> WorkspaceFile(const std::wstring& name) const;
    std::optional<Bytes> SingleMemberArchive() const;

    std::unique_ptr<engine::CRepairEngine> engine_;

private:
    std::unique_ptr<testsupport::TempDir> root_;
    std::optional<std::string> savedTmpDir_;
    // The damaged document as written, checked again after the test: the salvage only ever
    // reads it.
    std::optional<Bytes> documentBytes_;
    std::int64_t documentMtimeNs_ = 0;
};

// Every regular file below a folder, as paths relative to it with '/' between folders.
std::vector<std::string> FilesBelow(const std::wstring& folder);

// zlib raw inflate of a whole deflate stream.
Bytes RawInflate(const Bytes& packed);

// A member of an intact archive as its central directory describes it.
struct OriginalMember {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::size_t localHeader = 0;
    std::size_t dataStart = 0;
    std::size_t dataEnd = 0;
    Bytes content;  // uncompressed
};

struct OriginalArchive {
    std::vector<OriginalMember> members;
    std::size_t centralDirectory = 0;
};

// Reads an intact archive through its central directory; fails the test when it cannot.
OriginalArchive ReadOriginal(const Bytes& archive);

Bytes ReadTestData(const std::string& name);

}  // namespace salvagetest
