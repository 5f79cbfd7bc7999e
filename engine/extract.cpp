// Extraction of the salvaged members into the workspace folder.
//
// Every local file header found in the damaged document is taken as a member, in file
// order. A deflated member goes through a one-member archive and the ZIP reader; any other
// member is copied byte for byte up to the next signature, or up to its recorded size when
// the copy would run on. Members that only a surviving central record knows come after the
// others, in directory order.
//
// What comes out of each member is compared with what is recorded for it (a descriptor, its
// local header or a central record), and any loss is noted in the recovery report: a member
// shorter than recorded was cut, one of full length whose CRC-32 fails was damaged.
//
// Member names come from a damaged (or hostile) file. A name is turned into a path only when
// that path stays inside the workspace folder and fits the file system's limits; any other
// member is skipped, and nothing is ever written outside the workspace.
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "engine/repair_engine.h"
#include "zip/zip_reader.h"

namespace engine {

namespace {

// Limits of the file system here: one name component, and a whole path.
constexpr std::size_t kMaxComponentBytes = 255;
constexpr std::size_t kMaxPathBytes = 4095;

bool IsMemberSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

bool IsAsciiLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// The member's path below the workspace folder (which ends in the separator), with both '/'
// and '\' taken as folder separators. False when the name is empty, leads out of the
// workspace (an absolute name, a drive prefix such as "C:", a ".." component), holds a zero
// character, or gives a component or a path longer than the file system allows.
bool MemberTargetPath(const std::wstring& workspace, const std::wstring& name,
                      std::wstring& target) {
    if (name.empty() || IsMemberSeparator(name[0])) {
        return false;
    }
    if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == L':') {
        return false;
    }
    std::wstring relative;
    relative.reserve(name.size());
    std::size_t componentStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsMemberSeparator(name[i])) {
            if (name[i] == L'\0') {
                return false;
            }
            relative += name[i];
            continue;
        }
        const std::wstring component = name.substr(componentStart, i - componentStart);
        if (component == L"..") {
            return false;
        }
        if (platform::ToNative(component).size() > kMaxComponentBytes) {
            return false;
        }
        if (i < name.size()) {
            relative += platform::kSep;
        }
        componentStart = i + 1;
    }
    target = platform::WithTrailingSep(workspace) + relative;
    return platform::ToNative(target).size() <= kMaxPathBytes;
}

}  // namespace

void CRepairEngine::CreateFoldersForPath(const std::wstring& filePath) {
    const std::size_t last = filePath.rfind(platform::kSep);
    const std::wstring folder =
        last == std::wstring::npos ? std::wstring() : filePath.substr(0, last);
    CDirectoryManager::CreateDirectoryPath(folder);
}

bool CRepairEngine::ExtractFileContent() {
    ScanSignatures();
    LoadCentralEvidence();
    m_verifiedBytes = 0;
    const std::wstring tempFolder = GetTempFolder();
    // Without a private temporary folder there is nowhere safe to extract to; never fall
    // back on a path relative to the current directory.
    if (tempFolder.empty()) {
        return true;
    }
    const std::wstring workspace = tempFolder + kWorkspaceFolderName + platform::kSep;
    for (const std::int64_t headerOffset : m_localHeaderOffsets) {
        // A signature inside the data of a member already taken whole is part of that data
        // (a picture's bytes, an archive stored in the document), not a member of its own.
        if (m_evidence.claimed.Overlaps(headerOffset, headerOffset + 4)) {
            continue;
        }
        ExtractMember(workspace, headerOffset);
    }
    ExtractDirectoryOnlyMembers(workspace);
    return true;
}

void CRepairEngine::ExtractMember(const std::wstring& workspace, std::int64_t headerOffset) {
    LocalHeaderInfo info;
    std::wstring name;
    std::int64_t dataOffset = 0;
    if (!ReadLocalHeader(headerOffset, info, name, dataOffset)) {
        return;
    }
    MemberOutcome outcome;
    if (info.method == 8) {
        SalvageDeflatedMember(info, name, dataOffset, workspace, outcome);
    } else {
        SalvageStoredMember(info, name, dataOffset, workspace, outcome);
    }
    NoteWriteFailed(name, outcome);
    // The bytes this member was taken from are not taken again for a member that only the
    // directory knows.
    m_evidence.claimed.Claim(headerOffset, dataOffset + outcome.copied);
}

bool CRepairEngine::CopyMemberData(const std::wstring& target, std::int64_t dataOffset,
                                   std::int64_t limit, bool stopAtSignature, MemberOutcome& outcome,
                                   std::uint32_t& crc) {
    crc = 0;
    outcome.copied = 0;
    outcome.reachedEndOfFile = false;
    platform::File out = platform::File::Create(target, /*readWrite=*/true);
    if (!out.IsOpen()) {
        outcome.writeFailed = true;
        return false;
    }
    const std::int64_t size = m_file.GetLength();
    std::vector<std::uint8_t> block(kBlockSize);
    std::int64_t position = dataOffset;
    bool stopped = false;
    while (position < size && (limit < 0 || outcome.copied < limit)) {
        const auto want =
            static_cast<std::uint32_t>(std::min<std::int64_t>(kBlockSize, size - position));
        m_file.Seek(position);
        std::uint32_t length = m_file.Read(block.data(), want);
        if (length == 0) {
            break;
        }
        // The block is searched whole before it is cut at the limit, so the limit never
        // moves a stop.
        stopped = stopAtSignature && FindNextSignature(block.data(), length, 0);
        if (limit >= 0 && limit - outcome.copied <= length) {
            length = static_cast<std::uint32_t>(limit - outcome.copied);
            stopped = true;
        }
        if (!out.Write(block.data(), length)) {
            out.Close();
            // A half-written member must not be packed.
            platform::DeleteFileEvenIfReadOnly(target);
            outcome.copied = 0;
            outcome.writeFailed = true;
            return false;
        }
        crc = static_cast<std::uint32_t>(crc32(crc, block.data(), length));
        outcome.copied += length;
        if (stopped) {
            break;
        }
        position += length;
    }
    outcome.reachedEndOfFile = !stopped;
    out.Close();
    return true;
}

bool CRepairEngine::CopyStoredMember(const std::wstring& name, std::int64_t dataOffset,
                                     const std::wstring& workspace) {
    std::wstring target;
    if (!MemberTargetPath(workspace, name, target)) {
        return false;
    }
    CreateFoldersForPath(target);
    if (dataOffset < 0) {
        return false;
    }
    MemberOutcome outcome;
    std::uint32_t crc = 0;
    return CopyMemberData(target, dataOffset, -1, /*stopAtSignature=*/true, outcome, crc);
}

bool CRepairEngine::SalvageStoredMember(const LocalHeaderInfo& info, const std::wstring& name,
                                        std::int64_t dataOffset, const std::wstring& workspace,
                                        MemberOutcome& outcome) {
    outcome = MemberOutcome{};
    std::wstring target;
    if (!MemberTargetPath(workspace, name, target)) {
        return false;
    }
    CreateFoldersForPath(target);
    if (dataOffset < 0) {
        return false;
    }
    std::uint32_t crc = 0;
    // Data that its records bear out is copied whole; other data up to the next signature.
    MemberOutcome verified;
    const std::int64_t known = VerifiedDataLength(info, dataOffset, verified);
    if (!CopyMemberData(target, dataOffset, known >= 0 ? known : DataLimit(info, dataOffset),
                        /*stopAtSignature=*/known < 0, outcome, crc)) {
        return false;
    }
    TakeFacts(info, dataOffset, known, verified, outcome);
    CheckStoredOutput(name, crc, outcome);
    return true;
}

bool CRepairEngine::ExtractDeflatedMember(const LocalHeaderInfo& info, const std::wstring& name,
                                          std::int64_t dataOffset, const std::wstring& workspace) {
    MemberOutcome outcome;
    return SalvageDeflatedMember(info, name, dataOffset, workspace, outcome);
}

bool CRepairEngine::SalvageDeflatedMember(const LocalHeaderInfo& info, const std::wstring& name,
                                          std::int64_t dataOffset, const std::wstring& workspace,
                                          MemberOutcome& outcome) {
    outcome = MemberOutcome{};
    std::wstring target;
    if (!MemberTargetPath(workspace, name, target)) {
        return false;
    }
    CreateFoldersForPath(target);
    if (!BuildMemberArchive(info, name, dataOffset, outcome)) {
        return false;
    }
    const std::wstring output = ExtractSingleMemberArchive(workspace, outcome);
    if (!output.empty()) {
        CheckDeflatedOutput(name, output, dataOffset, outcome);
    }
    return true;
}

void CRepairEngine::NoteWriteFailed(const std::wstring& name, const MemberOutcome& outcome) {
    // A folder entry makes its folder and no file; it has nothing to lose.
    if (outcome.writeFailed && !name.empty() && !IsMemberSeparator(name.back())) {
        m_report.NotePartMissing(ShownName(name));
    }
}

std::wstring CRepairEngine::ExtractSingleMemberArchive(const std::wstring& workspace,
                                                       MemberOutcome& outcome) {
    std::wstring produced;
    // The reader throws nothing itself; the guard keeps an allocation failure inside it
    // from ending the whole run.
    try {
        zip::ZipReader reader;
        if (reader.Open(GetTempFolder() + kSingleMemberArchiveName) != zip::ZipResult::Ok) {
            return produced;
        }
        zip::ZipItemInfo item;
        if (reader.GetItemInfo(0, item) == zip::ZipResult::Ok) {
            // The reader reports the name from the directory made up for this member; it is
            // checked again rather than trusted. A zero-padded name ends at its first zero.
            std::wstring reported = item.name.substr(0, item.name.find(L'\0'));
            std::wstring output;
            if (MemberTargetPath(workspace, reported, output)) {
                CreateFoldersForPath(output);
                // A write that failed (a full disk, a folder removed) must not leave half a
                // member behind. A broken deflate stream still yields what it produced.
                const zip::ZipResult result = reader.ExtractItem(0, output);
                if (result == zip::ZipResult::Ok) {
                    produced = output;
                } else if (result == zip::ZipResult::WriteFailed) {
                    platform::DeleteFileEvenIfReadOnly(output);
                    outcome.writeFailed = true;
                } else if (result == zip::ZipResult::CannotOpen) {
                    outcome.writeFailed = true;  // the output could not be made
                }
            }
        }
        reader.Close();
    } catch (...) {
        produced.clear();
    }
    return produced;
}

void CRepairEngine::ExtractDirectoryOnlyMembers(const std::wstring& workspace) {
    for (const CentralRecordInfo& record : m_evidence.directoryOnly) {
        SalvageDirectoryOnlyMember(record, workspace);
    }
}

bool CRepairEngine::SalvageDirectoryOnlyMember(const CentralRecordInfo& record,
                                               const std::wstring& workspace) {
    std::wstring target;
    if (!MemberTargetPath(workspace, record.name, target)) {
        return false;
    }
    // A member found by its own header keeps its place; so does an earlier record's.
    if (platform::Exists(target)) {
        return false;
    }
    if (IsMemberSeparator(record.name.back())) {
        CreateFoldersForPath(target);
        return true;
    }
    std::int64_t headerOffset = 0;
    std::int64_t dataOffset = 0;
    std::int64_t available = 0;
    if (!LocateDirectoryOnlyMember(record, headerOffset, dataOffset, available)) {
        return false;
    }
    m_evidence.claimed.Claim(headerOffset, dataOffset + available);
    CreateFoldersForPath(target);

    MemberOutcome outcome;
    outcome.sizeKnown = true;
    outcome.crc32 = record.record.crc32;
    outcome.uncompressedSize = record.record.uncompressedSize;
    if (record.method == 0) {
        std::uint32_t crc = 0;
        if (!CopyMemberData(target, dataOffset, available, /*stopAtSignature=*/false, outcome,
                            crc)) {
            NoteWriteFailed(record.name, outcome);
            return false;
        }
        CheckStoredOutput(record.name, crc, outcome);
        return true;
    }
    outcome.copied = available;
    if (!BuildArchiveFromRecord(record, dataOffset, available, outcome)) {
        NoteWriteFailed(record.name, outcome);
        return false;
    }
    const std::wstring output = ExtractSingleMemberArchive(workspace, outcome);
    NoteWriteFailed(record.name, outcome);
    if (!output.empty()) {
        CheckDeflatedOutput(record.name, output, dataOffset, outcome);
    }
    return true;
}

}  // namespace engine
