#include "tests/engine_salvage/salvage_test_support.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "engine/member_salvage.h"
#include "engine/workspace.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace salvagetest {

using testsupport::Get16;
using testsupport::Get32;

void SalvageTest::SetUp() {
    if (const char* tmp = std::getenv("TMPDIR")) {
        savedTmpDir_ = tmp;
    }
    root_ = std::make_unique<testsupport::TempDir>();
    ::setenv("TMPDIR", platform::ToNative(root_->Path()).c_str(), 1);
}

namespace {

std::int64_t MtimeNs(const std::wstring& path) {
    struct stat st {};
    if (stat(platform::ToNative(path).c_str(), &st) != 0) {
        return -1;
    }
    return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

void SalvageTest::TearDown() {
    engine_.reset();  // clears the workspace while $TMPDIR still points at it
    if (documentBytes_) {
        const std::wstring path = root_->Join(L"damaged.odt");
        EXPECT_EQ(testsupport::ReadFileBytes(path), documentBytes_) << "the document changed";
        EXPECT_EQ(MtimeNs(path), documentMtimeNs_) << "the document's time changed";
    }
    if (savedTmpDir_) {
        ::setenv("TMPDIR", savedTmpDir_->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    root_.reset();
}

engine::CRepairEngine& SalvageTest::Open(const Bytes& document) {
    const std::wstring path = root_->Join(L"damaged.odt");
    engine_.reset();  // an engine of an earlier Open lets go of the document first
    EXPECT_TRUE(testsupport::WriteFileBytes(path, document));
    documentBytes_ = document;
    documentMtimeNs_ = MtimeNs(path);
    engine_ = std::make_unique<engine::CRepairEngine>();
    engine_->m_file.m_hFile = platform::File::OpenRead(path);
    EXPECT_TRUE(engine_->m_file.IsOpen());
    return *engine_;
}

bool SalvageTest::BuildSingleMemberArchive(const engine::LocalHeaderInfo& info,
                                           const std::wstring& name, std::int64_t dataOffset) {
    engine::CMemberSalvage salvage(engine_->m_file, engine_->m_descriptorOffsets,
                                   engine_->m_report);
    engine::MemberOutcome outcome;
    return salvage.BuildSingleMemberArchive(
        engine::SingleMemberSource::FromLocalHeader(info, name, dataOffset), outcome);
}

std::wstring SalvageTest::Workspace() const {
    return engine::GetTempFolder() + engine::kWorkspaceFolderName + platform::kSep;
}

std::optional<Bytes> SalvageTest::WorkspaceFile(const std::wstring& name) const {
    if (!platform::IsRegularFile(Workspace() + name)) {
        return std::nullopt;
    }
    return testsupport::ReadFileBytes(Workspace() + name);
}

std::optional<Bytes> SalvageTest::SingleMemberArchive() const {
    return testsupport::ReadFileBytes(engine::GetTempFolder() + engine::kSingleMemberArchiveName);
}

std::vector<std::string> FilesBelow(const std::wstring& folder) {
    std::vector<std::string> files;
    const fs::path root(platform::ToNative(folder));
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(fs::relative(it->path(), root).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

Bytes RawInflate(const Bytes& packed) {
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    Bytes out;
    std::uint8_t chunk[16384];
    zs.next_in = const_cast<Bytef*>(packed.data());
    zs.avail_in = static_cast<uInt>(packed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        status = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

OriginalArchive ReadOriginal(const Bytes& archive) {
    OriginalArchive result;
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
        m.dataStart = m.localHeader + l::kFixedSize +
                      Get16(archive, m.localHeader + l::kNameLength) +
                      Get16(archive, m.localHeader + l::kExtraLength);
        m.dataEnd = m.dataStart + compressed;
        const Bytes packed(archive.begin() + m.dataStart, archive.begin() + m.dataEnd);
        m.content = m.method == 8 ? RawInflate(packed) : packed;
        EXPECT_EQ(testsupport::Crc32(m.content), Get32(archive, pos + c::kCrc)) << m.name;
        result.members.push_back(std::move(m));
        pos += c::kFixedSize + nameLength + Get16(archive, pos + c::kExtraLength) +
               Get16(archive, pos + c::kCommentLength);
    }
    return result;
}

Bytes ReadTestData(const std::string& name) {
    const auto bytes = testsupport::ReadFileBytes(
        platform::FromNative(std::string(ORDWYN_TEST_DATA_DIR "/") + name));
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or(Bytes{});
}

}  // namespace salvagetest
