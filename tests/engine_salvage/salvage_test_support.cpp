/*
 * Gives each salvage test a private temporary folder, points the temporary-folder environment
 * variable at it, writes a damaged document there and opens a repair engine on it. It also offers
 * readers for the engine's workspace and for intact archives. Open must run before
 * BuildSingleMemberArchive or the workspace readers have anything to show, since they all go
 * through engine_. TearDown undoes SetUp in reverse order and, when Open ran, checks that the
 * document's bytes and modification time still match what Open recorded.
 */
#include "tests/engine_salvage/salvage_test_support.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "engine/member_salvage.h"
#include "engine/workspace.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace salvagetest {

using testsupport::Get16;
using testsupport::Get32;

// The folder must exist before the variable names it; TearDown undoes the two steps in reverse
// order.
void SalvageTest::SetUp() {
    root_ = std::make_unique<testsupport::TempDir>();
    tempFolder_ = std::make_unique<testsupport::ScopedEnvironment>(testsupport::kTempFolderVariable,
                                                                   root_->Path());
}

namespace {

// Returns the write time in nanoseconds since the file clock's epoch, or -1 when it cannot be
// read, as for a missing file; a file missing at both Open and TearDown gives -1 both times and
// still matches.
std::int64_t MtimeNs(const std::wstring& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(testsupport::FsPath(path), ec);
    if (ec) {
        return -1;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
}

}  // namespace

void SalvageTest::TearDown() {
    engine_.reset();  // clears the workspace while the temporary folder is still the test's
    // documentBytes_ is set only by Open, so a test that never opens a document skips these
    // checks.
    if (documentBytes_) {
        const std::wstring path = root_->Join(L"damaged.odt");
        EXPECT_EQ(testsupport::ReadFileBytes(path), documentBytes_) << "the document changed";
        EXPECT_EQ(MtimeNs(path), documentMtimeNs_) << "the document's time changed";
    }
    // The variable is restored before the folder goes, the reverse of SetUp.
    tempFolder_.reset();
    root_.reset();
}

engine::CRepairEngine& SalvageTest::Open(const Bytes& document) {
    const std::wstring path = root_->Join(L"damaged.odt");
    engine_.reset();  // an engine of an earlier Open lets go of the document first
    EXPECT_TRUE(testsupport::WriteFileBytes(path, document));
    // Recorded before the engine opens the file, so TearDown's check covers everything the engine
    // does afterwards.
    documentBytes_ = document;
    documentMtimeNs_ = MtimeNs(path);
    engine_ = std::make_unique<engine::CRepairEngine>();
    // The handle goes straight into the engine's file member; a failed open still returns the
    // engine, and only the EXPECT below marks the failure.
    engine_->m_file.m_hFile = platform::File::OpenRead(path);
    EXPECT_TRUE(engine_->m_file.IsOpen());
    return *engine_;
}

// Builds the pieces a member salvage takes from the engine's current state: a budget started from
// the document's length and the workspace root, plus the engine's file, descriptor offsets, report
// and workspace paths. The outcome is discarded and only the success flag comes back. It needs a
// prior Open, because engine_ is dereferenced.
bool SalvageTest::BuildSingleMemberArchive(const engine::LocalHeaderInfo& info,
                                           const std::wstring& name, std::int64_t dataOffset) {
    engine::CDocumentBudget budget;
    budget.Start(engine_->m_file.GetLength(), engine_->WorkspacePaths().root);
    engine::CMemberSalvage salvage(engine_->m_file, engine_->m_descriptorOffsets, engine_->m_report,
                                   engine_->WorkspacePaths(), budget);
    engine::MemberOutcome outcome;
    return salvage.BuildSingleMemberArchive(
        engine::SingleMemberSource::FromLocalHeader(info, name, dataOffset), outcome);
}

std::wstring SalvageTest::Workspace() const {
    // Empty without an engine, so a call before Open names no folder.
    return engine_ ? engine_->WorkspacePaths().folder : std::wstring();
}

std::optional<Bytes> SalvageTest::WorkspaceFile(const std::wstring& name) const {
    // A missing file, or a folder of that name, gives nullopt rather than a failed read.
    if (!platform::IsRegularFile(Workspace() + name)) {
        return std::nullopt;
    }
    return testsupport::ReadFileBytes(Workspace() + name);
}

std::optional<Bytes> SalvageTest::SingleMemberArchive() const {
    return engine_ ? testsupport::ReadFileBytes(engine_->WorkspacePaths().singleMember)
                   : std::nullopt;
}

// The size limit the budget allows for a document of this many bytes: the size times kUnpackRatio
// plus kUnpackFloor. It is computed in 64 bits and capped at 0xFFFFFFFF, so a large document
// yields the largest 32-bit size instead of a wrapped value.
std::uint32_t UnknownSizeFor(std::size_t documentSize) {
    const std::int64_t limit =
        static_cast<std::int64_t>(documentSize) * engine::CDocumentBudget::kUnpackRatio +
        engine::CDocumentBudget::kUnpackFloor;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(limit, 0xFFFFFFFF));
}

std::vector<std::string> FilesBelow(const std::wstring& folder) {
    std::vector<std::string> files;
    const fs::path root = testsupport::FsPath(folder);
    std::error_code ec;
    // An error opening the folder or advancing ends the walk quietly, and the files found up to
    // then are still returned.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
#ifdef _WIN32
        // The lock that holds a work folder while it is in use is no file the engine wrote.
        if (it->path().filename() == platform::WorkFolder::kLockName) {
            continue;
        }
#endif
        if (it->is_regular_file()) {
            files.push_back(fs::relative(it->path(), root).generic_string());
        }
    }
    // Sorted so that tests can compare lists regardless of directory order.
    std::sort(files.begin(), files.end());
    return files;
}

std::string FolderBelow(const std::wstring& folder, const std::wstring& root) {
    std::wstring bare = folder;
    // Trailing separators are stripped, but one character is always kept. A folder one level below
    // root named ws gives ws/ with or without trailing separators, and root itself gives ./
    // because relative returns a dot for equal paths.
    while (bare.size() > 1 && bare.back() == platform::kSep) {
        bare.pop_back();
    }
    return fs::relative(testsupport::FsPath(bare), testsupport::FsPath(root)).generic_string() +
           "/";
}

Bytes RawInflate(const Bytes& packed) {
    int status = Z_OK;
    Bytes out = testsupport::RawInflate(packed, &status);
    // Z_STREAM_END comes only when the final deflate block was reached; a truncated stream returns
    // what was inflated and fails the test.
    EXPECT_EQ(status, Z_STREAM_END);
    return out;
}

OriginalArchive ReadOriginal(const Bytes& archive) {
    OriginalArchive result;
    // The end record is sought only in the last fixed-size bytes, so an archive that carries an
    // archive comment fails the signature check.
    const std::size_t end = archive.size() - testsupport::endrec::kFixedSize;
    EXPECT_EQ(Get32(archive, end), testsupport::kEndRecordSig);
    const std::size_t count = Get16(archive, end + testsupport::endrec::kTotalEntries);
    result.centralDirectory = Get32(archive, end + testsupport::endrec::kCentralOffset);
    std::size_t pos = result.centralDirectory;
    for (std::size_t i = 0; i < count; ++i) {
        namespace c = testsupport::central;
        EXPECT_EQ(Get32(archive, pos), testsupport::kCentralRecordSig);
        OriginalMember m;
        const std::size_t nameLength = Get16(archive, pos + c::kNameLength);
        m.name.assign(archive.begin() + pos + c::kFixedSize,
                      archive.begin() + pos + c::kFixedSize + nameLength);
        m.flags = Get16(archive, pos + c::kFlags);
        m.method = Get16(archive, pos + c::kMethod);
        m.localHeader = Get32(archive, pos + c::kLocalHeaderOffset);
        const std::size_t compressed = Get32(archive, pos + c::kCompressedSize);
        namespace l = testsupport::local;
        // The data begins after the local header's own name and extra fields, whose lengths are
        // read from the local header because they can differ from the central record's.
        m.dataStart = m.localHeader + l::kFixedSize +
                      Get16(archive, m.localHeader + l::kNameLength) +
                      Get16(archive, m.localHeader + l::kExtraLength);
        m.dataEnd = m.dataStart + compressed;
        const Bytes packed(archive.begin() + m.dataStart, archive.begin() + m.dataEnd);
        // Method 8 is deflate; the bytes of any other method are taken as stored.
        m.content = m.method == 8 ? RawInflate(packed) : packed;
        EXPECT_EQ(testsupport::Crc32(m.content), Get32(archive, pos + c::kCrc)) << m.name;
        result.members.push_back(std::move(m));
        // Steps past this central record's name, extra field and comment to the next record.
        pos += c::kFixedSize + nameLength + Get16(archive, pos + c::kExtraLength) +
               Get16(archive, pos + c::kCommentLength);
    }
    return result;
}

Bytes ReadTestData(const std::string& name) {
    const auto bytes = testsupport::ReadFileBytes(
        platform::FromNative(std::string(ORDWYN_TEST_DATA_DIR "/") + name));
    EXPECT_TRUE(bytes.has_value()) << name;
    // A missing file fails the test but yields empty bytes, so the caller can go on.
    return bytes.value_or(Bytes{});
}

}  // namespace salvagetest
