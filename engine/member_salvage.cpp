#include "engine/member_salvage.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "deflate/encoder_rules.h"
#include "deflate/inflater.h"
#include "deflate/recover.h"
#include "engine/directory_manager.h"
#include "engine/member_data.h"
#include "engine/package_parts.h"
#include "engine/workspace.h"
#include "platform/platform.h"
#include "zip/crc32.h"
#include "zip/zip_format.h"
#include "zip/zip_reader.h"

namespace engine {

namespace {

// Written as the uncompressed size when it is unknown: the reader then inflates the member
// until its stream ends or breaks.
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;

// Limits of the file system here: one name component, and a whole path.
constexpr std::size_t kMaxComponentBytes = 255;
constexpr std::size_t kMaxPathBytes = 4095;

constexpr std::int64_t kLocalFixedSize = zip::local::kFixedSize;
constexpr std::int64_t kCentralFixedSize = zip::central::kFixedSize;
constexpr std::int64_t kEndRecordSize = zip::endrec::kFixedSize;

// The deflate recovery works on a member's data in memory: larger members are left as the
// reader gave them.
constexpr std::int64_t kMaxRecoveredData = std::int64_t{64} << 20;
// Processor time the recovery may spend on one document's damaged members, whatever they
// hold: a second, and two milliseconds more per KiB of the document, up to ten seconds. A
// search that has not found the repair by then gives way to resynchronisation, and an
// undamaged document spends nothing.
// A sanitizer's build (unoptimised, every access checked) runs the search about ten times
// slower: its budget grows alike, so that it finds what the ordinary build finds.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kBuildSlowdown = 10;
#else
constexpr std::int64_t kBuildSlowdown = 1;
#endif
std::chrono::milliseconds RecoveryBudget(std::int64_t fileLength) {
    const std::int64_t ms = 1000 + std::max<std::int64_t>(fileLength, 0) / 512;
    return std::chrono::milliseconds(std::min<std::int64_t>(ms, 10000) * kBuildSlowdown);
}

// Replaces a member's output file (made read-only by the reader) with `bytes`.
bool WriteOutput(const std::wstring& output, const std::uint8_t* bytes, std::size_t size) {
    platform::DeleteFileEvenIfReadOnly(output);
    platform::File out = platform::File::Create(output, /*readWrite=*/true);
    if (!out.IsOpen()) {
        return false;
    }
    const bool written = out.Write(bytes, size);
    out.Close();
    if (!written) {
        platform::DeleteFile(output);
    }
    return written;
}

bool IsMemberSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

bool IsAsciiLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// What MemberTargetPath made of a name.
enum class PathVerdict { Inside, Empty, LeadsOutside, TooLong };

// The member's path below the workspace folder (which ends in the separator), with both '/'
// and '\' taken as folder separators. Refused when the name is empty, leads out of the
// workspace (an absolute name, a drive prefix such as "C:", a ".." component, a zero
// character), or gives a component or a path longer than the file system allows.
PathVerdict MemberTarget(const std::wstring& workspace, const std::wstring& name,
                         std::wstring& target) {
    if (name.empty()) {
        return PathVerdict::Empty;
    }
    if (IsMemberSeparator(name[0])) {
        return PathVerdict::LeadsOutside;
    }
    if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == L':') {
        return PathVerdict::LeadsOutside;
    }
    std::wstring relative;
    relative.reserve(name.size());
    std::size_t componentStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsMemberSeparator(name[i])) {
            if (name[i] == L'\0') {
                return PathVerdict::LeadsOutside;
            }
            relative += name[i];
            continue;
        }
        const std::wstring component = name.substr(componentStart, i - componentStart);
        if (component == L"..") {
            return PathVerdict::LeadsOutside;
        }
        if (platform::ToNative(component).size() > kMaxComponentBytes) {
            return PathVerdict::TooLong;
        }
        if (i < name.size()) {
            relative += platform::kSep;
        }
        componentStart = i + 1;
    }
    target = platform::WithTrailingSep(workspace) + relative;
    return platform::ToNative(target).size() <= kMaxPathBytes ? PathVerdict::Inside
                                                              : PathVerdict::TooLong;
}

bool MemberTargetPath(const std::wstring& workspace, const std::wstring& name,
                      std::wstring& target) {
    return MemberTarget(workspace, name, target) == PathVerdict::Inside;
}

// A folder entry ("Pictures/") makes its folder and no file: it has nothing to lose.
bool IsFolderEntry(const std::wstring& name) {
    return !name.empty() && IsMemberSeparator(name.back());
}

// The size of a local header with its name and extra field.
std::int64_t HeaderSize(const LocalHeaderInfo& info) {
    return kLocalFixedSize + info.nameLength + info.extraLength;
}

// Where the local header of the member whose data begins at dataOffset lies.
std::int64_t HeaderOffsetOf(const LocalHeaderInfo& info, std::int64_t dataOffset) {
    return dataOffset - HeaderSize(info);
}

// A local header written without a trailing descriptor states its member's sizes. A deflated
// member cannot be 0 bytes long, so a header that says so states nothing.
bool StatesSizes(const LocalHeaderInfo& info) {
    return (info.flags & zip::kFlagDescriptor) == 0 &&
           !(info.method == zip::kMethodDeflated && info.compressedSize == 0);
}

// The one-member archive cannot describe a copy whose size, or whose directory offset plus
// the records behind it, does not fit the format's 32-bit fields.
std::int64_t MaxSingleMemberCopy(std::uint32_t nameLength) {
    return static_cast<std::int64_t>(0xFFFFFFFFu) - kCentralFixedSize - nameLength - kEndRecordSize;
}

// What a copy of member bytes came to.
struct CopyResult {
    std::int64_t copied = 0;  // bytes handed on
    bool stopped = false;     // it ended at a signature or at the limit, not at the end of the file
    bool refused = false;     // the sink refused a piece
};

// Copies the damaged file's bytes from `from` on to sink(bytes, length, copiedSoFar), in 64 KiB
// blocks, up to the end of the file; up to the next local header or data descriptor signature
// when stopAtSignature (looked for from position firstStart of the first block, which may
// begin with the member's own signature); and no more than `limit` bytes when limit is not
// negative. A block is searched whole before it is cut at the limit, so the limit never moves
// a stop. A read that gives nothing ends the copy there.
template <typename Sink>
CopyResult CopyMemberBytes(CFile64& file, std::int64_t from, std::int64_t limit,
                           bool stopAtSignature, std::uint32_t firstStart, Sink sink) {
    CopyResult r;
    if (limit == 0) {
        return r;
    }
    bool first = true;
    file.WalkBlocks(from, file.GetLength() - from,
                    [&](const std::uint8_t* block, std::uint32_t size, std::int64_t) {
                        std::uint32_t length = size;
                        bool stop = stopAtSignature &&
                                    FindNextSignature(block, length, first ? firstStart : 0);
                        first = false;
                        if (limit >= 0 && limit - r.copied <= length) {
                            length = static_cast<std::uint32_t>(limit - r.copied);
                            stop = true;
                        }
                        if (!sink(block, length, r.copied)) {
                            r.refused = true;
                            return false;
                        }
                        r.copied += length;
                        r.stopped = stop;
                        return !stop;
                    });
    return r;
}

}  // namespace

SingleMemberSource SingleMemberSource::FromLocalHeader(const LocalHeaderInfo& info,
                                                       const std::wstring& name,
                                                       std::int64_t dataOffset) {
    SingleMemberSource member;
    member.header = info;
    // The directory carries the name in the same code page the header was read with, so a
    // name with characters beyond ASCII comes back from the reader as it went in. It takes
    // exactly n bytes, zero padded when the name was cut at a zero byte.
    member.nameBytes = platform::WideToAnsi(name);
    member.nameBytes.resize(info.nameLength, '\0');
    member.dataOffset = dataOffset;
    return member;
}

SingleMemberSource SingleMemberSource::FromCentralRecord(const CentralRecordInfo& record,
                                                         std::int64_t dataOffset,
                                                         std::int64_t available) {
    // A local header and a central record that agree: the recorded values, the compressed
    // size cut to what the file holds.
    const zip::CentralRecord& c = record.fields;
    SingleMemberSource member;
    member.header.versionNeeded = c.versionNeeded;
    member.header.flags = c.flags;
    member.header.method = c.method;
    member.header.modTime = c.modTime;
    member.header.modDate = c.modDate;
    member.header.crc32 = c.crc32;
    member.header.compressedSize = static_cast<std::uint32_t>(available);
    member.header.uncompressedSize = c.uncompressedSize;
    member.header.nameLength = c.nameLength;
    member.nameBytes = record.nameBytes;
    member.dataOffset = dataOffset;
    member.headerMadeUp = true;
    return member;
}

CMemberSalvage::CMemberSalvage(CFile64& file, const std::vector<std::int64_t>& descriptorOffsets,
                               CRecoveryReport& report, const Workspace& workspace,
                               CDocumentBudget& budget)
    : m_file(file),
      m_descriptorOffsets(descriptorOffsets),
      m_report(report),
      m_workspace(workspace),
      m_budget(budget) {}

void CMemberSalvage::LoadCentralEvidence(const std::vector<std::int64_t>& localHeaderOffsets,
                                         const std::vector<std::int64_t>& centralRecordOffsets,
                                         const std::vector<std::int64_t>& endRecordOffsets) {
    m_evidence.Load(m_file, localHeaderOffsets, centralRecordOffsets, endRecordOffsets);
    m_package.Clear();
    m_copies.clear();
    for (const CentralRecordInfo& record : m_evidence.directoryOnly) {
        m_package.namesSeen.insert(ShownName(record.name));
    }
    m_recoveryBudget.reset();
    m_intactDeflated.clear();
    m_encoderRules.reset();
    m_contentRecovered = RecoveredText();
    m_hasContentRecovered = false;
}

const RecoveredText* CMemberSalvage::ContentRecoveredPastDamage() const {
    return m_hasContentRecovered ? &m_contentRecovered : nullptr;
}

bool CMemberSalvage::IsInsideTakenMember(std::int64_t headerOffset) const {
    return m_evidence.claimed.Overlaps(headerOffset, headerOffset + 4);
}

void CMemberSalvage::SalvageMember(const LocalHeaderInfo& info, const std::wstring& name,
                                   std::int64_t dataOffset, const std::wstring& workspace) {
    std::wstring target;
    const PathVerdict verdict = MemberTarget(workspace, name, target);
    if (verdict != PathVerdict::Inside) {
        if (verdict != PathVerdict::Empty) {
            m_report.NoteNameRefused(ShownName(name), verdict == PathVerdict::TooLong
                                                          ? NameRefusal::TooLong
                                                          : NameRefusal::LeadsOutside);
        }
        // The bytes are claimed all the same: no member that only the directory knows is
        // taken from them.
        m_evidence.claimed.Claim(HeaderOffsetOf(info, dataOffset), dataOffset);
        return;
    }
    const std::wstring key = ShownName(name);
    m_package.namesSeen.insert(key);
    if (IsFolderEntry(name)) {
        SalvageFolderEntry(info, name, dataOffset, target);
    } else if (m_copies.count(key) != 0) {
        SalvageRepeatedMember(info, name, dataOffset, workspace, target);
    } else {
        const MemberOutcome outcome = TakeMember(info, name, dataOffset, workspace, target);
        const bool named = m_evidence.byLocalHeader.count(HeaderOffsetOf(info, dataOffset)) != 0;
        m_copies[key] = FactsOf(named, outcome);
    }
}

MemberOutcome CMemberSalvage::TakeMember(const LocalHeaderInfo& info, const std::wstring& name,
                                         std::int64_t dataOffset, const std::wstring& workspace,
                                         const std::wstring& target) {
    MemberOutcome outcome;
    const std::uint64_t faultsBefore = platform::MachineFaultCount();
    CreateFoldersForPath(target);
    bool taken = false;
    if (info.method == zip::kMethodDeflated) {
        taken = ExtractDeflatedMember(info, name, dataOffset, workspace, outcome);
    } else {
        taken = CopyStoredMember(info, name, dataOffset, target, outcome);
    }
    if (platform::MachineFaultCount() > faultsBefore) {
        outcome.fault = platform::LastMachineFault();
    }
    NoteWriteFailed(name, outcome);
    // Found, and nothing came of it: the user must hear of it whatever the reason (a
    // member whose data is not there, whose archive the reader refused).
    if (!outcome.writeFailed && !platform::Exists(target) &&
        (taken || info.method == zip::kMethodDeflated)) {
        m_report.NotePartMissing(ShownName(name));
    }
    // The bytes this member was taken from are not taken again for a member that only the
    // directory knows.
    m_evidence.claimed.Claim(HeaderOffsetOf(info, dataOffset), dataOffset + outcome.copied);
    ClaimDescriptorAfter(info, dataOffset + outcome.copied, outcome);
    return outcome;
}

// ---------------------------------------------------------------------------------------
// One member found by its local header

bool CMemberSalvage::CopyStoredMember(const LocalHeaderInfo& info, const std::wstring& name,
                                      std::int64_t dataOffset, const std::wstring& target,
                                      MemberOutcome& outcome) {
    if (dataOffset < 0) {
        return false;
    }
    std::uint32_t crc = 0;
    // Data that its records bear out is copied whole, on the same pass that checks it
    // (pictures make up most of a large document); other data up to the next signature.
    MemberOutcome verified;
    StoredCopy copy{target};
    const std::int64_t known = VerifiedDataLength(info, dataOffset, verified, &copy);
    if (copy.writeFailed) {
        // What CopyMemberData makes of the same writes.
        outcome.copied = 0;
        outcome.reachedEndOfFile = false;
        outcome.writeFailed = true;
        return false;
    }
    if (copy.made) {
        outcome.copied = known;
        outcome.reachedEndOfFile = false;  // it ended at the record's length
        crc = verified.crc32;
    } else if (!CopyMemberData(target, dataOffset, known >= 0 ? known : DataLimit(info, dataOffset),
                               /*stopAtSignature=*/known < 0, outcome, crc)) {
        return false;
    }
    TakeFacts(info, dataOffset, known, verified, outcome);
    if (NoteBudgetCut(name, target, outcome.copied, outcome)) {
        return true;
    }
    // A stored member hit by a flipped bit (or one that lost a CR in a text-mode transfer)
    // is mended by its CRC-32 alone.
    const bool fullLength = outcome.copied == outcome.uncompressedSize;
    const bool shortByCrs = m_textModeUndone && outcome.copied < outcome.uncompressedSize &&
                            outcome.uncompressedSize - outcome.copied <= 2;
    if (outcome.sizeKnown && crc != outcome.crc32 && (fullLength || shortByCrs) &&
        RecoverDamagedData(name, target, dataOffset, outcome.copied, outcome,
                           /*deflated=*/false)) {
        return true;
    }
    CheckStoredOutput(name, crc, outcome);
    return true;
}

bool CMemberSalvage::ExtractDeflatedMember(const LocalHeaderInfo& info, const std::wstring& name,
                                           std::int64_t dataOffset, const std::wstring& workspace,
                                           MemberOutcome& outcome) {
    if (!BuildSingleMemberArchive(SingleMemberSource::FromLocalHeader(info, name, dataOffset),
                                  outcome)) {
        return false;
    }
    const std::wstring output = ExtractSingleMemberArchive(workspace, outcome);
    if (!output.empty()) {
        CheckDeflatedOutput(name, output, dataOffset, outcome);
    }
    return true;
}

bool CMemberSalvage::CopyMemberData(const std::wstring& target, std::int64_t dataOffset,
                                    std::int64_t limit, bool stopAtSignature,
                                    MemberOutcome& outcome, std::uint32_t& crc) {
    crc = 0;
    outcome.copied = 0;
    outcome.reachedEndOfFile = false;
    limit = OutputBound(limit, outcome);
    platform::File out = platform::File::Create(target, /*readWrite=*/true);
    if (!out.IsOpen()) {
        outcome.writeFailed = true;
        return false;
    }
    const CopyResult copy =
        CopyMemberBytes(m_file, dataOffset, limit, stopAtSignature, 0,
                        [&](const std::uint8_t* bytes, std::uint32_t length, std::int64_t) {
                            if (!out.Write(bytes, length)) {
                                return false;
                            }
                            crc = zip::Crc32(crc, bytes, length);
                            return true;
                        });
    out.Close();
    if (copy.refused) {
        // A half-written member must not be packed.
        platform::DeleteFileEvenIfReadOnly(target);
        outcome.writeFailed = true;
        return false;
    }
    outcome.copied = copy.copied;
    outcome.reachedEndOfFile = !copy.stopped;
    return true;
}

bool CMemberSalvage::BuildSingleMemberArchive(const SingleMemberSource& member,
                                              MemberOutcome& outcome) {
    outcome = MemberOutcome{};
    const LocalHeaderInfo& info = member.header;
    const std::int64_t dataOffset = member.dataOffset;
    // A member found by its local header is copied from there: the header is part of the
    // copy. A made-up header goes in front of the copied data.
    const std::int64_t copiedHeader = member.headerMadeUp ? 0 : HeaderSize(info);
    const std::int64_t madeUpHeader = member.headerMadeUp ? kLocalFixedSize + info.nameLength : 0;
    const std::int64_t copyFrom = dataOffset - copiedHeader;
    const std::int64_t maxCopy = MaxSingleMemberCopy(info.nameLength) - madeUpHeader;
    if (copyFrom < 0) {
        return false;
    }
    if (member.headerMadeUp && (info.compressedSize == 0 || info.compressedSize > maxCopy ||
                                m_file.GetLength() - dataOffset < info.compressedSize)) {
        return false;
    }
    const std::wstring& archivePath = m_workspace.singleMember;
    platform::File archive = platform::File::Create(archivePath, /*readWrite=*/true);
    if (!archive.IsOpen()) {
        outcome.writeFailed = true;
        return false;
    }
    auto fail = [&] {
        archive.Close();
        platform::DeleteFile(archivePath);
        return false;
    };
    auto writeFailed = [&] {
        outcome.writeFailed = true;
        return fail();
    };

    // A member whose records its data bears out is taken whole; any other up to the next
    // signature and no further than its records allow. A member known from its central
    // record alone is taken as far as the record says the file holds it.
    MemberOutcome verified;
    std::int64_t known = -1;
    if (member.headerMadeUp) {
        known = info.compressedSize;
        verified.crc32 = info.crc32;
        verified.uncompressedSize = info.uncompressedSize;
    } else {
        known = VerifiedDataLength(info, dataOffset, verified);
    }
    const std::int64_t limit = known >= 0 ? known : DataLimit(info, dataOffset);
    const std::int64_t maxBytes = limit < 0 ? -1 : copiedHeader + limit;

    if (member.headerMadeUp) {
        std::uint8_t local[zip::local::kFixedSize];
        zip::Encode(info, local);
        if (!archive.Write(local, sizeof local) ||
            !archive.Write(member.nameBytes.data(), member.nameBytes.size())) {
            return writeFailed();
        }
    }
    const std::int64_t mostCopied = maxBytes < 0
                                        ? m_file.GetLength() - copyFrom
                                        : std::min(maxBytes, m_file.GetLength() - copyFrom);
    if (mostCopied > maxCopy) {
        // Only a member in a file of several GiB gets here. Measure the copy before writing
        // anything, rather than filling the disk with a copy that has to be thrown away.
        const CopyResult measured =
            CopyMemberBytes(m_file, copyFrom, maxBytes, known < 0, 1,
                            [](const std::uint8_t*, std::uint32_t, std::int64_t) { return true; });
        if (measured.copied > maxCopy) {
            return fail();
        }
    }
    bool copyWriteFailed = false;
    const CopyResult copy = CopyMemberBytes(
        m_file, copyFrom, maxBytes, known < 0, 1,
        [&](const std::uint8_t* bytes, std::uint32_t length, std::int64_t copiedSoFar) {
            if (copiedSoFar + length > maxCopy) {
                return false;
            }
            copyWriteFailed = !archive.Write(bytes, length);
            return !copyWriteFailed;
        });
    if (copy.refused) {
        return copyWriteFailed ? writeFailed() : fail();
    }
    if (member.headerMadeUp && copy.copied < limit) {
        return fail();  // the data is not all there after all
    }

    const std::int64_t compressedSize = copy.copied - copiedHeader;
    if (compressedSize <= 0) {
        // Nothing of the member's data is here: the archive stays without a directory, and
        // the reader refuses to open it.
        archive.Close();
        return true;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(madeUpHeader + copy.copied);
    const auto compressed = static_cast<std::uint32_t>(compressedSize);
    outcome.copied = compressedSize;
    // What the data comes to: a matching descriptor's values, the ones the local header
    // states, or those of a central record of the member. When none is known the size is
    // written as the largest there is, so the member is inflated as far as its data goes.
    TakeFacts(info, dataOffset, known, verified, outcome);
    // The reader produces no more than the directory's uncompressed size: the budget's
    // bound goes there, so that a member that inflates to far more than the document holds
    // (a "zip bomb") is cut before it fills the disk.
    const auto uncompressed =
        static_cast<std::uint32_t>(OutputBound(std::int64_t{outcome.uncompressedSize}, outcome));

    zip::CentralRecord central;
    central.versionMadeBy = info.versionNeeded;
    central.versionNeeded = info.versionNeeded;
    central.flags = info.flags;
    central.method = info.method;
    central.modTime = info.modTime;
    central.modDate = info.modDate;
    central.crc32 = outcome.crc32;
    central.compressedSize = compressed;
    central.uncompressedSize = uncompressed;
    central.nameLength = info.nameLength;
    // Extra, comment, disk, attributes and the local header offset stay 0.
    std::uint8_t centralBytes[zip::central::kFixedSize];
    zip::Encode(central, centralBytes);

    if (!member.headerMadeUp) {
        // The copied local header gets the same values, so the reader finds both records in
        // agreement whether or not the member was written with a descriptor.
        std::uint8_t patch[12];
        zip::Put32(patch, outcome.crc32);
        zip::Put32(patch + 4, compressed);
        zip::Put32(patch + 8, uncompressed);
        if (!archive.Seek(zip::local::kCrc) || !archive.Write(patch, sizeof patch) ||
            !archive.Seek(directoryOffset)) {
            return writeFailed();
        }
    }

    zip::EndRecord end;
    end.entriesThisDisk = 1;
    end.totalEntries = 1;
    end.centralSize = static_cast<std::uint32_t>(kCentralFixedSize + info.nameLength);
    end.centralOffset = directoryOffset;
    std::uint8_t endBytes[zip::endrec::kFixedSize];
    zip::Encode(end, endBytes);

    if (!archive.Write(centralBytes, sizeof centralBytes) ||
        !archive.Write(member.nameBytes.data(), member.nameBytes.size()) ||
        !archive.Write(endBytes, sizeof endBytes)) {
        return writeFailed();
    }
    archive.Close();
    return true;
}

std::wstring CMemberSalvage::ExtractSingleMemberArchive(const std::wstring& workspace,
                                                        MemberOutcome& outcome) {
    std::wstring produced;
    // The reader throws nothing itself; the guard keeps an allocation failure inside it
    // from ending the whole run.
    try {
        zip::ZipReader reader;
        if (reader.Open(m_workspace.singleMember) != zip::ZipResult::Ok) {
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
    } catch (const std::bad_alloc&) {
        throw;  // ends the document with its own line (repair_engine.cpp)
    } catch (...) {
        produced.clear();
    }
    return produced;
}

// ---------------------------------------------------------------------------------------
// Members that only a central record knows

namespace {

// How well the bytes at a candidate place fit a central record.
enum class Fit {
    None,
    Damaged,   // its bytes were hit: stored data whose CRC-32 does not match, or deflated
               // data that breaks off or comes out wrong
    CutShort,  // the data ends early (the file, or a directory, begins), and what is there
               // reads sensibly
    Whole,     // every byte there, and the CRC-32 matches
};

}  // namespace

void CMemberSalvage::SalvageDirectoryOnlyMembers(const std::wstring& workspace) {
    for (const CentralRecordInfo& record : m_evidence.directoryOnly) {
        const std::uint64_t faultsBefore = platform::MachineFaultCount();
        MemberOutcome outcome;
        if (!SalvageDirectoryOnlyMember(record, workspace) &&
            platform::MachineFaultCount() > faultsBefore) {
            outcome.writeFailed = true;
            outcome.fault = platform::LastMachineFault();
            NoteWriteFailed(record.name, outcome);
        }
    }
}

bool CMemberSalvage::SalvageDirectoryOnlyMember(const CentralRecordInfo& record,
                                                const std::wstring& workspace) {
    std::wstring target;
    const PathVerdict verdict = MemberTarget(workspace, record.name, target);
    if (verdict != PathVerdict::Inside) {
        // A member whose data is there as its record says, under a name that cannot name a
        // file here, was found: the user hears that it was left out. A record whose data is
        // not there (or went to another member) tells of nothing found.
        std::int64_t headerOffset = 0;
        std::int64_t dataOffset = 0;
        std::int64_t available = 0;
        if (verdict != PathVerdict::Empty &&
            LocateDirectoryOnlyMember(record, headerOffset, dataOffset, available)) {
            m_report.NoteNameRefused(ShownName(record.name), verdict == PathVerdict::TooLong
                                                                 ? NameRefusal::TooLong
                                                                 : NameRefusal::LeadsOutside);
        }
        return false;
    }
    // A member found by its own header keeps its place; so does an earlier record's.
    if (platform::Exists(target)) {
        return false;
    }
    if (IsMemberSeparator(record.name.back())) {
        CreateFoldersForPath(target);
        const std::wstring entry = ShownName(record.name);
        if (std::find(m_package.folderEntries.begin(), m_package.folderEntries.end(), entry) ==
            m_package.folderEntries.end()) {
            m_package.folderEntries.push_back(entry);
        }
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
    if (record.fields.method == zip::kMethodStored) {
        outcome.sizeKnown = true;
        outcome.crc32 = record.record.crc32;
        outcome.uncompressedSize = record.record.uncompressedSize;
        std::uint32_t crc = 0;
        if (!CopyMemberData(target, dataOffset, available, /*stopAtSignature=*/false, outcome,
                            crc)) {
            NoteWriteFailed(record.name, outcome);
            return false;
        }
        if (!NoteBudgetCut(record.name, target, outcome.copied, outcome)) {
            CheckStoredOutput(record.name, crc, outcome);
        }
        m_copies[ShownName(record.name)] = FactsOf(/*named=*/true, outcome);
        return true;
    }
    if (!BuildSingleMemberArchive(
            SingleMemberSource::FromCentralRecord(record, dataOffset, available), outcome)) {
        NoteWriteFailed(record.name, outcome);
        return false;
    }
    const std::wstring output = ExtractSingleMemberArchive(workspace, outcome);
    NoteWriteFailed(record.name, outcome);
    if (!output.empty()) {
        CheckDeflatedOutput(record.name, output, dataOffset, outcome);
    }
    m_copies[ShownName(record.name)] = FactsOf(/*named=*/true, outcome);
    return true;
}

bool CMemberSalvage::LocateDirectoryOnlyMember(const CentralRecordInfo& record,
                                               std::int64_t& headerOffset, std::int64_t& dataOffset,
                                               std::int64_t& available) {
    const std::int64_t size = m_file.GetLength();
    const MemberRecord& r = record.record;
    Fit best = Fit::None;
    for (const std::int64_t shift : record.shifts) {
        const std::int64_t header =
            static_cast<std::int64_t>(record.fields.localHeaderOffset) + shift;
        if (header < 0 || header >= size) {
            continue;
        }
        // The data begins after the local header's name and extra field. When what is left of
        // the header still gives the same name length, its extra length is taken first; then
        // the central record's, then none.
        std::vector<std::int64_t> extras;
        bool headerLengthsAgree = false;
        std::uint8_t local[zip::local::kFixedSize];
        if (m_file.ReadAt(header, local, sizeof local) == sizeof local) {
            const LocalHeaderInfo left = zip::DecodeLocalHeader(local);
            if (left.nameLength == record.fields.nameLength) {
                headerLengthsAgree = true;
                extras.push_back(left.extraLength);
            }
        }
        for (const std::int64_t extra :
             {static_cast<std::int64_t>(record.fields.extraLength), static_cast<std::int64_t>(0)}) {
            if (std::find(extras.begin(), extras.end(), extra) == extras.end()) {
                extras.push_back(extra);
            }
        }
        for (std::size_t i = 0; i < extras.size(); ++i) {
            const std::int64_t data =
                header + kLocalFixedSize + record.fields.nameLength + extras[i];
            if (data > size) {
                continue;
            }
            // The data ends at the end of the file or where a surviving directory begins.
            const auto& starts = m_evidence.directoryStarts;
            const auto next = std::lower_bound(starts.begin(), starts.end(), data);
            const std::int64_t end = next == starts.end() ? size : *next;
            const std::int64_t there = std::min<std::int64_t>(r.compressedSize, end - data);
            if (there == 0 && r.compressedSize > 0) {
                continue;
            }
            if (m_evidence.claimed.Overlaps(header, data + there)) {
                continue;
            }
            // Each try reads (and inflates) what the record names, within the budget for
            // such checks: a directory of false records cannot make the salvage endless.
            if (!SpendOnChecks(there + (record.fields.method == zip::kMethodStored
                                            ? 0
                                            : std::int64_t{r.uncompressedSize}))) {
                continue;
            }
            Fit fit = Fit::None;
            if (record.fields.method == zip::kMethodStored) {
                if (there < r.compressedSize) {
                    fit = Fit::CutShort;
                } else if (CrcOfRange(m_file, data, there) == r.crc32 &&
                           r.compressedSize == r.uncompressedSize) {
                    fit = Fit::Whole;
                } else if (headerLengthsAgree && i == 0) {
                    // What is left of the header vouches for the place; the data itself was hit.
                    fit = Fit::Damaged;
                }
            } else if (there > 0) {
                const InflateProbe probe = ProbeInflate(m_file, data, there, r.uncompressedSize);
                if (probe.produced == r.uncompressedSize && probe.crc == r.crc32 && !probe.failed) {
                    fit = Fit::Whole;
                } else if (there < r.compressedSize && !probe.failed && !probe.ended &&
                           probe.produced > 0) {
                    fit = Fit::CutShort;
                } else if (headerLengthsAgree && i == 0 && probe.produced > 0) {
                    // What is left of the header vouches for the place; the data was hit,
                    // and what inflates before the damage is still the member's.
                    fit = Fit::Damaged;
                }
            }
            if (fit > best) {
                best = fit;
                headerOffset = header;
                dataOffset = data;
                available = there;
                if (fit == Fit::Whole) {
                    return true;
                }
            }
        }
    }
    return best != Fit::None;
}

// ---------------------------------------------------------------------------------------
// What is known of a member's data

void CMemberSalvage::FindDescriptor(std::int64_t dataOffset, std::uint32_t& crc32,
                                    std::uint32_t& compressedSize,
                                    std::uint32_t& uncompressedSize) {
    // The offsets are ascending: a search, not a walk, so that a file of many members and
    // many descriptors costs a logarithm per member.
    const auto it =
        std::upper_bound(m_descriptorOffsets.begin(), m_descriptorOffsets.end(), dataOffset);
    if (it == m_descriptorOffsets.end()) {
        return;
    }
    std::uint8_t record[zip::descriptor::kFixedSize];
    // A descriptor cut off by the end of the file tells nothing reliable.
    if (m_file.ReadAt(*it, record, sizeof record) != sizeof record) {
        return;
    }
    const zip::DataDescriptor descriptor = zip::DecodeDataDescriptor(record);
    crc32 = descriptor.crc32;
    compressedSize = descriptor.compressedSize;
    uncompressedSize = descriptor.uncompressedSize;
}

bool CMemberSalvage::CentralRecordFor(std::int64_t headerOffset, MemberRecord& record) const {
    const auto it = m_evidence.byLocalHeader.find(headerOffset);
    if (it == m_evidence.byLocalHeader.end()) {
        return false;
    }
    record = it->second;
    return true;
}

std::int64_t CMemberSalvage::DataLimit(const LocalHeaderInfo& info, std::int64_t dataOffset) const {
    // A copy that runs on over other bytes is cut at the recorded compressed size: the last
    // member of an archive written without descriptors runs on over the central directory.
    std::int64_t limit = -1;
    MemberRecord central;
    const std::int64_t headerOffset = HeaderOffsetOf(info, dataOffset);
    if (StatesSizes(info)) {
        limit = info.compressedSize;
    } else if (CentralRecordFor(headerOffset, central)) {
        limit = central.compressedSize;
    }
    // Nor does the copy run into a directory that survived: the member was cut short there.
    const auto& starts = m_evidence.directoryStarts;
    const auto next = std::lower_bound(starts.begin(), starts.end(), dataOffset);
    if (next != starts.end() && (limit < 0 || *next - dataOffset < limit)) {
        limit = *next - dataOffset;
    }
    return limit;
}

bool CMemberSalvage::SpendOnChecks(std::int64_t bytes) {
    return m_budget.SpendOnChecks(bytes);
}

std::int64_t CMemberSalvage::OutputBound(std::int64_t wanted, MemberOutcome& outcome) const {
    CDocumentBudget::Bound bound = CDocumentBudget::Bound::Document;
    const std::int64_t room = m_budget.WriteRoom(bound);
    if (wanted >= 0 && wanted <= room) {
        return wanted;
    }
    outcome.budgetCap = room;
    outcome.capBound = bound;
    return room;
}

CMemberSalvage::CheckedCopy CMemberSalvage::CopyWhileChecking(const std::wstring& target,
                                                              std::int64_t dataOffset,
                                                              std::int64_t length,
                                                              std::uint32_t& crc) {
    // A copy the budget would cut is left to CopyMemberData, which notes the cut.
    CDocumentBudget::Bound bound = CDocumentBudget::Bound::Document;
    if (length <= 0 || length > m_budget.WriteRoom(bound)) {
        return CheckedCopy::NotMade;
    }
    platform::File out = platform::File::Create(target, /*readWrite=*/true);
    if (!out.IsOpen()) {
        return CheckedCopy::WriteFailed;
    }
    std::uint32_t sum = 0;
    std::int64_t done = 0;
    bool written = true;
    const bool all = m_file.WalkBlocks(
        dataOffset, length, [&](const std::uint8_t* data, std::uint32_t size, std::int64_t) {
            written = out.Write(data, size);
            if (!written) {
                return false;
            }
            sum = zip::Crc32(sum, data, size);
            done += size;
            return true;
        });
    out.Close();
    if (all && done == length) {
        crc = sum;
        return CheckedCopy::Made;
    }
    // Never a half-written member.
    platform::DeleteFileEvenIfReadOnly(target);
    return written ? CheckedCopy::NotMade : CheckedCopy::WriteFailed;
}

std::int64_t CMemberSalvage::VerifiedDataLength(const LocalHeaderInfo& info,
                                                std::int64_t dataOffset, MemberOutcome& facts,
                                                StoredCopy* copy) {
    if ((info.method != zip::kMethodStored && info.method != zip::kMethodDeflated) ||
        dataOffset < 0) {
        return -1;
    }
    struct Candidate {
        std::int64_t length;
        std::uint32_t crc32;
        std::uint32_t uncompressedSize;
    };
    std::vector<Candidate> candidates;
    if (StatesSizes(info)) {
        candidates.push_back({info.compressedSize, info.crc32, info.uncompressedSize});
    }
    // The member's own descriptor follows its data and states the distance to it; the first
    // one that does is taken.
    constexpr int kDescriptorsTried = 16;
    int tried = 0;
    for (auto it =
             std::lower_bound(m_descriptorOffsets.begin(), m_descriptorOffsets.end(), dataOffset);
         it != m_descriptorOffsets.end(); ++it) {
        const std::int64_t at = *it;
        if (at - dataOffset > 0xFFFFFFFFLL || ++tried > kDescriptorsTried) {
            break;
        }
        std::uint8_t bytes[zip::descriptor::kFixedSize];
        if (m_file.ReadAt(at, bytes, sizeof bytes) != sizeof bytes) {
            continue;
        }
        const zip::DataDescriptor record = zip::DecodeDataDescriptor(bytes);
        if (record.compressedSize == static_cast<std::uint64_t>(at - dataOffset)) {
            candidates.push_back({at - dataOffset, record.crc32, record.uncompressedSize});
            break;
        }
    }
    MemberRecord central;
    if (CentralRecordFor(HeaderOffsetOf(info, dataOffset), central)) {
        candidates.push_back({central.compressedSize, central.crc32, central.uncompressedSize});
    }

    const std::int64_t room = m_file.GetLength() - dataOffset;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        const bool seen =
            std::any_of(candidates.begin(), candidates.begin() + i, [&](const auto& o) {
                return o.length == c.length && o.crc32 == c.crc32 &&
                       o.uncompressedSize == c.uncompressedSize;
            });
        if (seen || c.length > room || (info.method == 0 && c.length != c.uncompressedSize) ||
            (info.method == 8 && c.length == 0) ||
            !SpendOnChecks(c.length + (info.method == 8 ? c.uncompressedSize : 0))) {
            continue;
        }
        bool whole = false;
        if (info.method == 0) {
            std::uint32_t crc = 0;
            CheckedCopy made = CheckedCopy::NotMade;
            if (copy != nullptr && !copy->tried) {
                copy->tried = true;
                made = CopyWhileChecking(copy->target, dataOffset, c.length, crc);
            }
            if (made != CheckedCopy::Made) {
                crc = CrcOfRange(m_file, dataOffset, c.length);
            }
            whole = crc == c.crc32;
            if (made == CheckedCopy::Made && !whole) {
                // Not this record's data: the copy that the data's own limits decide
                // replaces it.
                platform::DeleteFileEvenIfReadOnly(copy->target);
            }
            if (copy != nullptr && whole) {
                copy->made = made == CheckedCopy::Made;
                copy->writeFailed = made == CheckedCopy::WriteFailed;
            }
        } else {
            const InflateProbe probe =
                ProbeInflate(m_file, dataOffset, c.length, std::uint64_t{c.uncompressedSize} + 1);
            whole = probe.ended && !probe.failed && probe.produced == c.uncompressedSize &&
                    probe.crc == c.crc32;
        }
        if (whole && info.method == zip::kMethodDeflated && m_intactDeflated.size() < 8 &&
            c.length <= (std::int64_t{1} << 20)) {
            m_intactDeflated.emplace_back(dataOffset, c.length);
        }
        if (whole) {
            facts.sizeKnown = true;
            facts.crc32 = c.crc32;
            facts.uncompressedSize = c.uncompressedSize;
            return c.length;
        }
    }
    return -1;
}

void CMemberSalvage::TakeFacts(const LocalHeaderInfo& info, std::int64_t dataOffset,
                               std::int64_t known, const MemberOutcome& verified,
                               MemberOutcome& outcome) {
    if (known < 0) {
        RecordedFacts(info, dataOffset, outcome);
        return;
    }
    outcome.sizeKnown = true;
    outcome.crc32 = verified.crc32;
    outcome.uncompressedSize = verified.uncompressedSize;
}

void CMemberSalvage::RecordedFacts(const LocalHeaderInfo& info, std::int64_t dataOffset,
                                   MemberOutcome& outcome) {
    outcome.sizeKnown = false;
    outcome.crc32 = info.crc32;
    outcome.uncompressedSize = kUnknownSize;
    if (outcome.copied <= 0) {
        return;
    }
    // A descriptor whose compressed size is exactly the data copied belongs to this member.
    std::uint32_t descriptorCrc = 0;
    std::uint32_t descriptorCompressed = 0;
    std::uint32_t descriptorUncompressed = 0;
    FindDescriptor(dataOffset, descriptorCrc, descriptorCompressed, descriptorUncompressed);
    MemberRecord central;
    const std::int64_t headerOffset = HeaderOffsetOf(info, dataOffset);
    // A record that claims more than its compressed size could make was damaged (or
    // forged), and says nothing of the member.
    const auto couldMake = [&](std::uint64_t compressed, std::uint64_t uncompressed) {
        return info.method != zip::kMethodDeflated ||
               uncompressed <= flate::MostBytesOf(compressed * 8);
    };
    if (descriptorCompressed == outcome.copied &&
        couldMake(descriptorCompressed, descriptorUncompressed)) {
        outcome.sizeKnown = true;
        outcome.crc32 = descriptorCrc;
        outcome.uncompressedSize = descriptorUncompressed;
    } else if (StatesSizes(info) && couldMake(info.compressedSize, info.uncompressedSize)) {
        outcome.sizeKnown = true;
        outcome.uncompressedSize = info.uncompressedSize;
    } else if (CentralRecordFor(headerOffset, central) &&
               couldMake(central.compressedSize, central.uncompressedSize)) {
        outcome.sizeKnown = true;
        outcome.crc32 = central.crc32;
        outcome.uncompressedSize = central.uncompressedSize;
    }
}

// ---------------------------------------------------------------------------------------
// What came out

void CMemberSalvage::NoteWriteFailed(const std::wstring& name, const MemberOutcome& outcome) {
    if (!outcome.writeFailed || name.empty() || IsFolderEntry(name)) {
        return;
    }
    if (outcome.fault != platform::MachineFault::None) {
        m_report.NoteNotWritten(ShownName(name), outcome.fault);
    } else {
        // Refused for a reason of the workspace's own (a file stands where its folder
        // should): the member is missing from the document.
        m_report.NotePartMissing(ShownName(name));
    }
}

bool CMemberSalvage::NoteBudgetCut(const std::wstring& name, const std::wstring& output,
                                   std::int64_t kept, MemberOutcome& outcome) {
    if (outcome.budgetCap < 0 || kept < outcome.budgetCap) {
        m_budget.SpendWritten(kept);
        return false;
    }
    if (outcome.capBound == CDocumentBudget::Bound::FreeSpace) {
        // Stopped before the disk filled up: the member is lost to the machine, not to the
        // document, and no part of it is kept.
        platform::DeleteFileEvenIfReadOnly(output);
        m_report.NoteNotWritten(ShownName(name), platform::MachineFault::DiskFull);
        outcome.state = CopyState::Missing;
        return true;
    }
    m_budget.SpendWritten(kept);
    outcome.state = CopyState::Cut;
    m_report.NoteMemberOverBudget(ShownName(name), kept,
                                  outcome.sizeKnown ? std::int64_t{outcome.uncompressedSize} : -1,
                                  m_budget.UnpackLimit());
    return true;
}

void CMemberSalvage::CheckDeflatedOutput(const std::wstring& name, const std::wstring& output,
                                         std::int64_t dataOffset, MemberOutcome& outcome) {
    CFile64 produced;
    produced.m_hFile = platform::File::OpenRead(output);
    if (!produced.IsOpen()) {
        return;
    }
    const std::int64_t size = produced.m_hFile.Size();
    if (size < 0) {
        return;
    }
    produced.Close();
    if (NoteBudgetCut(name, output, size, outcome)) {
        return;
    }
    produced.m_hFile = platform::File::OpenRead(output);
    const std::wstring shown = ShownName(name);
    if (!outcome.sizeKnown) {
        // Nothing recorded to compare with: the member is whole when its stream ended. What
        // it gave cannot be checked, so its XML is kept only up to its first fault.
        const InflateProbe probe = ProbeInflate(m_file, dataOffset, outcome.copied, size + 1);
        produced.Close();
        if (!probe.ended && RecoverDamagedData(name, output, dataOffset, size, outcome, true)) {
            return;
        }
        m_report.NoteStreamUnverified(shown);
        outcome.state = probe.ended ? CopyState::Unverified : CopyState::Cut;
        if (!probe.ended) {
            m_report.NoteMemberCut(shown, size, -1);
        }
        return;
    }
    // Full length: bit errors that inflate did not notice show in the checksum only.
    const bool cut = size < outcome.uncompressedSize;
    const bool damaged = !cut && CrcOfRange(produced, 0, size) != outcome.crc32;
    // The recovery replaces the output, which no handle may hold open then (Windows refuses
    // to delete or replace an open file).
    produced.Close();
    if ((cut || damaged) && RecoverDamagedData(name, output, dataOffset, size, outcome, true)) {
        return;
    }
    if (cut) {
        outcome.state = CopyState::Cut;
        m_report.NoteStreamUnverified(shown);
        m_report.NoteMemberCut(shown, size, outcome.uncompressedSize);
        return;
    }
    outcome.state = CopyState::Verified;
    if (damaged) {
        outcome.state = CopyState::Damaged;
        m_report.NoteStreamUnverified(shown);
        m_report.NoteMemberDamaged(shown);
    }
}

bool CMemberSalvage::RecoverDamagedData(const std::wstring& name, const std::wstring& output,
                                        std::int64_t dataOffset, std::int64_t written,
                                        MemberOutcome& outcome, bool deflated) {
    // The budget runs from the first damaged member on (processor time of the whole run, so
    // it stays a deadline whatever else the salvage does meanwhile).
    if (!m_recoveryBudget) {
        m_recoveryBudget.emplace(RecoveryBudget(m_file.GetLength()));
    }
    if (outcome.copied <= 0 || outcome.copied > kMaxRecoveredData || m_recoveryBudget->Spent()) {
        return false;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(outcome.copied));
    if (m_file.ReadAt(dataOffset, data.data(), static_cast<std::uint32_t>(data.size())) !=
        data.size()) {
        return false;
    }
    flate::MemberFacts facts;
    facts.deflated = deflated;
    facts.textModeUndone = m_textModeUndone;
    if (outcome.sizeKnown) {
        facts.crc32 = outcome.crc32;
        facts.size = outcome.uncompressedSize;
    }
    if (m_textModeUndone) {
        // The member's descriptor tells how long its data was before the transfer; data
        // shorter than that by a few bytes lost genuine CRs with the transfer's.
        std::uint32_t crc = 0;
        std::uint32_t compressed = 0;
        std::uint32_t uncompressed = 0;
        FindDescriptor(dataOffset, crc, compressed, uncompressed);
        if (compressed > outcome.copied && compressed - outcome.copied <= 64) {
            facts.compressedSize = compressed;
            if (!outcome.sizeKnown) {
                facts.crc32 = crc;
                facts.size = uncompressed;
            }
        }
    }
    flate::RecoverOptions options;
    options.rules = EncoderRules();
    if (facts.size) {
        options.maxOutput = std::min<std::uint64_t>(options.maxOutput, *facts.size);
    }
    // What the output holds now is spent already; the recovery may write no more than the
    // document's budget leaves beyond that.
    CDocumentBudget::Bound bound = CDocumentBudget::Bound::Document;
    const std::int64_t room = written + m_budget.WriteRoom(bound);
    options.maxOutput =
        std::min<std::uint64_t>(options.maxOutput, static_cast<std::uint64_t>(room));
    const flate::Recovery rec = flate::RecoverMember(data, facts, options, *m_recoveryBudget);
    const std::wstring shown = ShownName(name);
    // Writes the output anew; a failed write leaves the member missing (the reader's output
    // went with it), told as the machine's fault when it was one.
    const auto rewrite = [&](std::size_t size) {
        const std::uint64_t faultsBefore = platform::MachineFaultCount();
        if (WriteOutput(output, rec.data.data(), size)) {
            m_budget.SpendWritten(static_cast<std::int64_t>(size) - written);
            return true;
        }
        outcome.state = CopyState::Missing;
        if (platform::MachineFaultCount() > faultsBefore) {
            m_report.NoteNotWritten(shown, platform::LastMachineFault());
        } else {
            m_report.NotePartMissing(shown);
        }
        return false;
    };
    if ((rec.outcome == flate::Outcome::Repaired || rec.outcome == flate::Outcome::Intact) &&
        rec.crcVerified) {
        if (!rewrite(rec.data.size())) {
            return true;
        }
        outcome.state = CopyState::Verified;
        if (!rec.flippedBits.empty()) {
            m_report.NoteBitErrorsCorrected(shown, rec.flippedBits.size());
        } else if (rec.textModeUndone && !m_textModeUndone) {
            m_report.NoteTextModeUndone();  // this member alone had been through it
        }
        return true;
    }
    if (rec.outcome != flate::Outcome::Partial || !deflated) {
        return false;
    }
    // The member up to the damage is the document's; what follows the first gap is kept
    // apart, never packed as if it were.
    const std::size_t prefix =
        rec.gaps.empty() ? rec.data.size() : static_cast<std::size_t>(rec.gaps.front().at);
    if (!rewrite(prefix)) {
        return true;
    }
    outcome.state = CopyState::Cut;
    const std::int64_t expected = facts.size ? static_cast<std::int64_t>(*facts.size) : -1;
    m_report.NoteStreamUnverified(shown, static_cast<std::int64_t>(prefix));
    m_report.NoteMemberCut(shown, static_cast<std::int64_t>(prefix), expected);
    if (shown != kContentPartName) {
        return true;
    }
    RecoveredText recovered;
    for (std::size_t i = 0; i < rec.gaps.size(); ++i) {
        const std::size_t from = static_cast<std::size_t>(rec.gaps[i].at);
        const std::size_t to = i + 1 < rec.gaps.size()
                                   ? static_cast<std::size_t>(rec.gaps[i + 1].at)
                                   : rec.data.size();
        if (to <= from) {
            continue;
        }
        RecoveredStretch stretch;
        stretch.bytes.assign(rec.data.begin() + static_cast<std::ptrdiff_t>(from),
                             rec.data.begin() + static_cast<std::ptrdiff_t>(to));
        if (!rec.known.empty()) {
            stretch.known.assign(rec.known.begin() + static_cast<std::ptrdiff_t>(from),
                                 rec.known.begin() + static_cast<std::ptrdiff_t>(to));
        }
        if (!rec.likely.empty() && rec.likelyFrom == from &&
            rec.likely.size() == stretch.bytes.size()) {
            stretch.likely = rec.likely;
        }
        if (!rec.origin.empty() && rec.originFrom == from &&
            rec.origin.size() == stretch.bytes.size()) {
            stretch.origin = rec.origin;
        }
        recovered.stretches.push_back(std::move(stretch));
    }
    if (!recovered.stretches.empty()) {
        recovered.damagedAt = static_cast<std::int64_t>(prefix);
        recovered.expected = expected;
        recovered.lostBytes = static_cast<std::int64_t>(rec.lostBytes);
        m_contentRecovered = std::move(recovered);
        m_hasContentRecovered = true;
    }
    return true;
}

unsigned CMemberSalvage::EncoderRules() {
    if (!m_encoderRules) {
        // The habits of the encoder that wrote the document, learnt from its intact members:
        // a habit the encoder does not keep would show damage where there is none.
        flate::EncoderHabits habits;
        for (const auto& [offset, length] : m_intactDeflated) {
            std::vector<std::uint8_t> packed(static_cast<std::size_t>(length));
            if (m_file.ReadAt(offset, packed.data(), static_cast<std::uint32_t>(packed.size())) ==
                packed.size()) {
                habits.Add(packed.data(), packed.size());
            }
        }
        m_encoderRules = habits.Rules();
    }
    return *m_encoderRules;
}

void CMemberSalvage::CheckStoredOutput(const std::wstring& name, std::uint32_t crc,
                                       MemberOutcome& outcome) {
    const std::wstring shown = ShownName(name);
    outcome.state = CopyState::Verified;
    if (outcome.sizeKnown) {
        if (outcome.copied < outcome.uncompressedSize) {
            outcome.state = CopyState::Cut;
            m_report.NoteMemberCut(shown, outcome.copied, outcome.uncompressedSize);
        } else if (crc != outcome.crc32) {
            outcome.state = CopyState::Damaged;
            m_report.NoteMemberDamaged(shown);
        }
    } else if (outcome.reachedEndOfFile) {
        // Stored data of unknown size that runs into the end of the file was cut there: an
        // intact member is followed by its descriptor, the next member or the directory.
        outcome.state = CopyState::Cut;
        m_report.NoteMemberCut(shown, outcome.copied, -1);
    } else {
        outcome.state = CopyState::Unverified;
    }
}

// ---------------------------------------------------------------------------------------
// Repeated names, folder entries and what the package held

namespace {

// The CRC-32 and length of a file, or false when it cannot be read.
bool FileChecksum(const std::wstring& path, std::uint32_t& crc, std::int64_t& size) {
    platform::File in = platform::File::OpenRead(path);
    if (!in.IsOpen()) {
        return false;
    }
    std::vector<std::uint8_t> buffer(64 * 1024);
    crc = 0;
    size = 0;
    for (;;) {
        const std::int64_t n = in.Read(buffer.data(), buffer.size());
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        crc = static_cast<std::uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(n)));
        size += n;
    }
}

bool SameContent(const std::wstring& a, const std::wstring& b) {
    std::uint32_t crcA = 0;
    std::uint32_t crcB = 0;
    std::int64_t sizeA = -1;
    std::int64_t sizeB = -1;
    return FileChecksum(a, crcA, sizeA) && FileChecksum(b, crcB, sizeB) && crcA == crcB &&
           sizeA == sizeB;
}

}  // namespace

CMemberSalvage::CopyFacts CMemberSalvage::FactsOf(bool named, const MemberOutcome& outcome) {
    CopyFacts facts;
    facts.named = named;
    facts.state = outcome.state;
    facts.recordedEmpty = outcome.state == CopyState::Verified && outcome.sizeKnown &&
                          outcome.uncompressedSize == 0 && outcome.crc32 == 0;
    return facts;
}

void CMemberSalvage::SalvageRepeatedMember(const LocalHeaderInfo& info, const std::wstring& name,
                                           std::int64_t dataOffset, const std::wstring& workspace,
                                           const std::wstring& target) {
    const std::wstring key = ShownName(name);
    const CopyFacts kept = m_copies[key];
    // The copy in place is set aside while the later one is salvaged under the same name. The
    // content part's working copy lies beside the workspace folder and is unused until every
    // member has been salvaged, so its name serves.
    const std::wstring& aside = m_workspace.workingCopy;
    const bool inPlace = platform::IsRegularFile(target);
    if (inPlace && (!platform::CopyFile(target, aside, /*failIfExists=*/false) ||
                    !platform::DeleteFileEvenIfReadOnly(target))) {
        // No room to weigh the two: the copy in place stays, the later one is left out.
        platform::DeleteFileEvenIfReadOnly(aside);
        m_evidence.claimed.Claim(HeaderOffsetOf(info, dataOffset), dataOffset);
        m_report.NoteOtherCopyLeftOut(key);
        return;
    }
    CRecoveryReport::MemberNotes earlierNotes = m_report.TakeNotes(key);
    // Text recovered past damage belongs to the copy it came from, like the notes.
    const bool isContent = key == kContentPartName;
    RecoveredText earlierRecovered;
    bool earlierHadRecovered = false;
    if (isContent) {
        earlierRecovered = std::move(m_contentRecovered);
        earlierHadRecovered = m_hasContentRecovered;
        m_contentRecovered = RecoveredText();
        m_hasContentRecovered = false;
    }
    const MemberOutcome outcome = TakeMember(info, name, dataOffset, workspace, target);
    const CopyFacts later =
        FactsOf(m_evidence.byLocalHeader.count(HeaderOffsetOf(info, dataOffset)) != 0, outcome);

    bool laterWins = later.state != CopyState::Missing;
    if (later.named != kept.named) {
        laterWins = later.named;
    } else if (later.state != kept.state) {
        laterWins = later.state > kept.state;
    }
    // Copies of the same content lose nothing when one is left out.
    const bool same = inPlace && platform::IsRegularFile(target) && SameContent(target, aside);
    if (laterWins) {
        m_copies[key] = later;
    } else {
        platform::DeleteFileEvenIfReadOnly(target);
        if (inPlace) {
            platform::CopyFile(aside, target, /*failIfExists=*/false);
        }
        m_report.TakeNotes(key);
        m_report.RestoreNotes(std::move(earlierNotes));
        if (isContent) {
            m_contentRecovered = std::move(earlierRecovered);
            m_hasContentRecovered = earlierHadRecovered;
        }
    }
    platform::DeleteFileEvenIfReadOnly(aside);
    if (!same && (inPlace || later.state != CopyState::Missing)) {
        m_report.NoteOtherCopyLeftOut(key);
    }
}

void CMemberSalvage::SalvageFolderEntry(const LocalHeaderInfo& info, const std::wstring& name,
                                        std::int64_t dataOffset, const std::wstring& target) {
    CreateFoldersForPath(target);
    const std::wstring entry = ShownName(name);
    if (std::find(m_package.folderEntries.begin(), m_package.folderEntries.end(), entry) ==
        m_package.folderEntries.end()) {
        m_package.folderEntries.push_back(entry);
    }
    // Its data, if any that its records bear out (an empty deflate stream), is its own.
    MemberOutcome facts;
    const std::int64_t length = dataOffset >= 0 ? VerifiedDataLength(info, dataOffset, facts) : -1;
    MemberOutcome outcome;
    outcome.copied = std::max<std::int64_t>(length, 0);
    m_evidence.claimed.Claim(HeaderOffsetOf(info, dataOffset), dataOffset + outcome.copied);
    if (length >= 0) {
        outcome.sizeKnown = true;
        outcome.crc32 = facts.crc32;
        ClaimDescriptorAfter(info, dataOffset + outcome.copied, outcome);
    }
}

void CMemberSalvage::ClaimDescriptorAfter(const LocalHeaderInfo& info, std::int64_t dataEnd,
                                          const MemberOutcome& outcome) {
    if ((info.flags & zip::kFlagDescriptor) == 0 || dataEnd < 0) {
        return;
    }
    std::uint8_t bytes[zip::descriptor::kFixedSize];
    const std::int64_t got = m_file.ReadAt(dataEnd, bytes, sizeof bytes);
    if (got == static_cast<std::int64_t>(sizeof bytes) &&
        zip::Get32(bytes) == zip::kDescriptorSig) {
        m_evidence.claimed.Claim(dataEnd, dataEnd + got);
        return;
    }
    // A descriptor without its signature: the CRC-32 and the compressed size of the data.
    if (got >= 12 && outcome.sizeKnown && zip::Get32(bytes) == outcome.crc32 &&
        zip::Get32(bytes + 4) == static_cast<std::uint64_t>(outcome.copied)) {
        m_evidence.claimed.Claim(dataEnd, dataEnd + 12);
    }
}

void CMemberSalvage::FinishPackageEvidence() {
    m_package.recordedEmpty.clear();
    for (const auto& [name, facts] : m_copies) {
        if (facts.recordedEmpty) {
            m_package.recordedEmpty.insert(name);
        }
    }
    m_package.accountedFor = m_report.Whole() && m_evidence.claimed.Covers(0, m_file.GetLength());
}

}  // namespace engine
