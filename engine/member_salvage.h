// The salvage of one member of a damaged document into the repair workspace folder.
//
// A member found by its local header is taken in one of two ways. A deflated member is
// wrapped in a small archive of its own, temp12temp.zip, with a central record and an end
// record made up here, so that the ZIP reader can inflate it like the member of any healthy
// archive; any other member is copied byte for byte. How much of the damaged file belongs to
// the member is decided by what is known of it: data that one of the member's own records
// states (its local header, its descriptor or a central record) and that the bytes there bear
// out is taken whole, whatever bytes inside it look like a signature; other data is taken up
// to the next signature, and no further than its records allow. Members that only a
// surviving central record knows come last, from bytes that no other member was taken from.
//
// What comes out of each member is compared with what is recorded for it, and every loss is
// noted in the recovery report: a member shorter than recorded was cut, one of full length
// whose CRC-32 fails was damaged, one that the workspace could not take is missing. Reading
// and inflating data to check it is kept in proportion to the document, so that a file full
// of false records cannot make the checks endless.
//
// Member names come from a damaged (or hostile) file. A name is turned into a path only when
// that path stays inside the workspace folder and fits the file system's limits; any other
// member is skipped, and nothing is ever written outside the workspace.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "deflate/budget.h"
#include "engine/central_evidence.h"
#include "engine/document_budget.h"
#include "engine/file64.h"
#include "engine/member_scan.h"
#include "engine/package_evidence.h"
#include "engine/recovered_text.h"
#include "engine/recovery_report.h"
#include "engine/workspace.h"
#include "platform/platform.h"

namespace engine {

// What came out of one copy of a member, from worst to best: the order in which copies of
// one name are preferred.
enum class CopyState {
    Missing,     // nothing came out
    Cut,         // shorter than recorded, or its data broke off
    Damaged,     // of full length, but its CRC-32 fails
    Unverified,  // nothing recorded to check it against, but nothing wrong seen either
    Verified,    // its CRC-32 and size are as recorded
};

// What the salvage of one member took from the damaged file, and what is known of the
// member's uncompressed data, to check what came out.
struct MemberOutcome {
    std::int64_t copied = 0;  // bytes of member data taken
    bool sizeKnown = false;   // crc32 and uncompressedSize are the recorded ones
    std::uint32_t crc32 = 0;
    std::uint32_t uncompressedSize = 0;
    bool reachedEndOfFile = false;  // the copy ended at the end of the file, not at a stop
    // A file of the workspace could not be made or written (a full disk, a folder that
    // went): the member is lost for a reason the user must hear of. fault tells the
    // machine's reason, None when it was no fault of the machine.
    bool writeFailed = false;
    platform::MachineFault fault = platform::MachineFault::None;
    // The document's budget (document_budget.h) bounded the member's output to this many
    // bytes, for the reason in capBound; -1 when it did not.
    std::int64_t budgetCap = -1;
    CDocumentBudget::Bound capBound = CDocumentBudget::Bound::Document;
    // What the checks of the output found.
    CopyState state = CopyState::Missing;
};

// A deflated member to wrap in the one-member archive.
struct SingleMemberSource {
    // The fields of the member's records. For a member known from a central record alone,
    // compressedSize is the length of its data that the file holds.
    LocalHeaderInfo header;
    // The name as the central record gets it: exactly header.nameLength bytes.
    std::string nameBytes;
    std::int64_t dataOffset = 0;
    // The member's own local header is lost and one is made up from `header`; its data is
    // exactly header.compressedSize bytes, whose CRC-32 and size are as `header` says.
    // Otherwise the local header lies in the damaged file in front of the data and is
    // copied with it.
    bool headerMadeUp = false;

    // A member found by its local header; `name` is the name read there.
    static SingleMemberSource FromLocalHeader(const LocalHeaderInfo& info, const std::wstring& name,
                                              std::int64_t dataOffset);
    // A member whose `available` bytes of data at dataOffset only its central record knows.
    static SingleMemberSource FromCentralRecord(const CentralRecordInfo& record,
                                                std::int64_t dataOffset, std::int64_t available);
};

class CMemberSalvage {
public:
    // The damaged document, open; the offsets of its data descriptor signatures, ascending
    // (filled by the scan before the first member is salvaged); the report that takes the
    // losses; the workspace that takes the members and the one-member archive; and the
    // document's budget, consulted before every write and every check. All of them outlive
    // the salvage.
    CMemberSalvage(CFile64& file, const std::vector<std::int64_t>& descriptorOffsets,
                   CRecoveryReport& report, const Workspace& workspace, CDocumentBudget& budget);
    CMemberSalvage(const CMemberSalvage&) = delete;
    CMemberSalvage& operator=(const CMemberSalvage&) = delete;

    // Starts on the document: reads the evidence of the central directories from what the
    // scan found (each list ascending).
    void LoadCentralEvidence(const std::vector<std::int64_t>& localHeaderOffsets,
                             const std::vector<std::int64_t>& centralRecordOffsets,
                             const std::vector<std::int64_t>& endRecordOffsets);

    // True when a signature at the offset lies in the data of a member already taken whole
    // (a picture's bytes, an archive stored in the document): it is part of that data, not a
    // member of its own.
    bool IsInsideTakenMember(std::int64_t headerOffset) const;

    // Salvages a member whose local header was read (ReadLocalHeader) into the workspace
    // folder (ending in the separator): a deflated member through the one-member archive and
    // the reader, any other by copying it. A member that the workspace could not take is
    // noted (as not written when the machine refused, as left out when its name cannot name
    // a file, as missing when nothing came of it), and the bytes it was taken from are not
    // taken again.
    void SalvageMember(const LocalHeaderInfo& info, const std::wstring& name,
                       std::int64_t dataOffset, const std::wstring& workspace);

    // Salvages the members that only a central record knows, in directory order, after
    // every member found by its local header.
    void SalvageDirectoryOnlyMembers(const std::wstring& workspace);

    // What the salvage learnt about the package; complete once FinishPackageEvidence ran,
    // after the last member.
    void FinishPackageEvidence();
    const PackageEvidence& Package() const { return m_package; }

    // The document's file had a text-mode transfer undone before the salvage: a member's
    // data shorter than recorded may have lost genuine CRs with the transfer's.
    void SetTextModeUndone(bool undone) { m_textModeUndone = undone; }

    // What was recovered of the content part after damage to its data, for the content
    // rewrite to put back; null when nothing was.
    const RecoveredText* ContentRecoveredPastDamage() const;

    // Writes the one-member archive temp12temp.zip of the repair workspace for a deflated
    // member: its local header and data, a central record that agrees with the local header,
    // and an end record. The data of a member found by its local header runs from there up
    // to the next signature or as far as its records allow; its copied header is patched
    // with the CRC-32 and sizes the archive's directory gives. False when the member cannot
    // be taken (its header would lie before the file, its copy would not fit the format's
    // 32-bit fields, its data is not all there) or the archive cannot be written;
    // outcome.writeFailed tells the latter. A member of which no data is there leaves an
    // archive without directory, which the reader refuses, and true.
    //
    // It departs from the design's BuildSingleMemberArchive(LocalHeaderInfo, name, data
    // offset) in taking a SingleMemberSource, so that a member known only from its central
    // record is wrapped by the same builder, and in saying in `outcome` what it took and what
    // the data is known to come to, for the checks of what the reader makes of it.
    bool BuildSingleMemberArchive(const SingleMemberSource& member, MemberOutcome& outcome);

private:
    // The steps of one member found by its local header, once SalvageMember has made sure
    // the name gives a path inside the workspace and made its folders. Each returns false
    // when the member was skipped before anything was written for it. They depart from the
    // design's steps of the same names in taking the header (its records decide how far the
    // data goes) and in saying in `outcome` what they took.
    //
    // CopyStoredMember copies a member that is not deflated into `target`, up to the next
    // signature or as far as its records allow: a copy up to the next signature alone runs
    // over a stored member's data descriptor and over the archive's own directory.
    bool CopyStoredMember(const LocalHeaderInfo& info, const std::wstring& name,
                          std::int64_t dataOffset, const std::wstring& target,
                          MemberOutcome& outcome);
    // ExtractDeflatedMember wraps a deflated member in the one-member archive and has the
    // reader inflate it into the workspace folder, under the name the archive's directory
    // gives back.
    bool ExtractDeflatedMember(const LocalHeaderInfo& info, const std::wstring& name,
                               std::int64_t dataOffset, const std::wstring& workspace,
                               MemberOutcome& outcome);
    // Copies up to `limit` bytes (no limit when negative) of member data from dataOffset,
    // ending at the next signature when stopAtSignature, into the target file; crc is the
    // CRC-32 of what was copied.
    bool CopyMemberData(const std::wstring& target, std::int64_t dataOffset, std::int64_t limit,
                        bool stopAtSignature, MemberOutcome& outcome, std::uint32_t& crc);
    // Inflates the one-member archive into the workspace; the output path when a file was
    // produced, empty otherwise. outcome.writeFailed is set when the output could not be
    // made or written.
    std::wstring ExtractSingleMemberArchive(const std::wstring& workspace, MemberOutcome& outcome);

    bool SalvageDirectoryOnlyMember(const CentralRecordInfo& record, const std::wstring& workspace);

    // Repeated names, folder entries and what the package held.
    //
    // Salvages one copy of a member into its target (the name's path in the workspace) and
    // notes its losses; the bytes it was taken from are claimed.
    MemberOutcome TakeMember(const LocalHeaderInfo& info, const std::wstring& name,
                             std::int64_t dataOffset, const std::wstring& workspace,
                             const std::wstring& target);
    // A name met before: the copies are weighed on their evidence (one that a surviving
    // central record names, then the better CopyState, then the later), the loser is left out
    // with its notes, and a loser whose content differs is told as another copy left out.
    void SalvageRepeatedMember(const LocalHeaderInfo& info, const std::wstring& name,
                               std::int64_t dataOffset, const std::wstring& workspace,
                               const std::wstring& target);
    // A folder entry makes its folder, and is given back as an entry.
    void SalvageFolderEntry(const LocalHeaderInfo& info, const std::wstring& name,
                            std::int64_t dataOffset, const std::wstring& target);
    // The data descriptor right after a member's data is the member's too.
    void ClaimDescriptorAfter(const LocalHeaderInfo& info, std::int64_t dataEnd,
                              const MemberOutcome& outcome);
    // What is kept of the copy now in place under a name.
    struct CopyFacts {
        bool named = false;  // a surviving central record names this copy
        CopyState state = CopyState::Missing;
        bool recordedEmpty = false;  // recorded and found to be 0 bytes with CRC-32 0
    };
    static CopyFacts FactsOf(bool named, const MemberOutcome& outcome);
    // Finds the data of a member that only its central record knows: the offset of its
    // (destroyed) local header, of its data, and how much of the data the file holds.
    bool LocateDirectoryOnlyMember(const CentralRecordInfo& record, std::int64_t& headerOffset,
                                   std::int64_t& dataOffset, std::int64_t& available);

    // What is known of a member's data.
    //
    // Reads the first data descriptor after the data offset; leaves the outputs untouched
    // when there is none.
    void FindDescriptor(std::int64_t dataOffset, std::uint32_t& crc32,
                        std::uint32_t& compressedSize, std::uint32_t& uncompressedSize);
    // The recorded CRC-32 and sizes of the member whose local header lies at headerOffset,
    // from a matching central record; false when there is none.
    bool CentralRecordFor(std::int64_t headerOffset, MemberRecord& record) const;
    // How many bytes of data a member found by its local header may take at most (negative:
    // up to the next signature).
    std::int64_t DataLimit(const LocalHeaderInfo& info, std::int64_t dataOffset) const;
    // The length of a member's data that one of the member's own records states (its local
    // header, its descriptor or a central record) and that the bytes there bear out: their
    // CRC-32 and size. Such a member is taken whole, and `facts` gets the record's values. -1
    // when no record is borne out.
    //
    // A stored member's data is checked by its CRC-32 alone. Given `copy`, the first record
    // checked is checked on the way into copy->target, so that data borne out is read only
    // once: copy->made tells that the target then holds exactly the returned length, whose
    // CRC-32 is the record's; copy->writeFailed that the target could not take data borne
    // out (the copy of the same bytes that would follow fails alike). Data that is not borne
    // out leaves no target behind.
    struct StoredCopy {
        const std::wstring& target;
        bool tried = false;
        bool made = false;
        bool writeFailed = false;
    };
    std::int64_t VerifiedDataLength(const LocalHeaderInfo& info, std::int64_t dataOffset,
                                    MemberOutcome& facts, StoredCopy* copy = nullptr);
    // How a copy made while checking came out.
    enum class CheckedCopy {
        Made,         // the target holds every byte; crc is theirs
        NotMade,      // not every byte could be read, or the budget would cut the copy
        WriteFailed,  // the target could not be made or written
    };
    // Copies `length` bytes of data from dataOffset into a new target file, reading them in
    // the blocks CrcOfRange reads. Only Made leaves a target behind.
    CheckedCopy CopyWhileChecking(const std::wstring& target, std::int64_t dataOffset,
                                  std::int64_t length, std::uint32_t& crc);
    // What the copied data comes to: the verified record's values when `known` is not
    // negative, otherwise RecordedFacts.
    void TakeFacts(const LocalHeaderInfo& info, std::int64_t dataOffset, std::int64_t known,
                   const MemberOutcome& verified, MemberOutcome& outcome);
    // What the records say the copied data comes to: a descriptor whose compressed size is
    // exactly what was copied, the local header's own sizes, or a central record's.
    void RecordedFacts(const LocalHeaderInfo& info, std::int64_t dataOffset,
                       MemberOutcome& outcome);
    // False, and nothing spent, when a check of this many bytes would overrun the budget.
    bool SpendOnChecks(std::int64_t bytes);
    // The bound the budget sets on the next member's output: its room, and whether it is
    // smaller than `wanted` (negative: no other bound), noted in outcome.
    std::int64_t OutputBound(std::int64_t wanted, MemberOutcome& outcome) const;

    // The checks of what came out, each noting any loss in the report.
    void NoteWriteFailed(const std::wstring& name, const MemberOutcome& outcome);
    // A member whose output the budget cut: noted, and when the disk's free space was the
    // bound, its output goes again (it is lost to the machine).
    bool NoteBudgetCut(const std::wstring& name, const std::wstring& output, std::int64_t kept,
                       MemberOutcome& outcome);
    // Each sets outcome.state (as NoteBudgetCut does for a member it cut).
    void CheckDeflatedOutput(const std::wstring& name, const std::wstring& output,
                             std::int64_t dataOffset, MemberOutcome& outcome);
    void CheckStoredOutput(const std::wstring& name, std::uint32_t crc, MemberOutcome& outcome);
    // A member whose data failed its check (a broken stream, a wrong size or CRC-32): the
    // data is taken again from the damaged file and handed to the deflate recovery. Flipped
    // bits or lost CRs that the recorded CRC-32 confirms are undone and `output` rewritten
    // whole; otherwise `output` gets the member up to its damage, and for the content part
    // what was recovered after the damage is kept for the rewrite. `written` is what the
    // output holds now, spent from the document's budget already. True when `output` was
    // rewritten and the report told, outcome.state set; false leaves all three as they were.
    bool RecoverDamagedData(const std::wstring& name, const std::wstring& output,
                            std::int64_t dataOffset, std::int64_t written, MemberOutcome& outcome,
                            bool deflated);
    // The deflate habits the document's encoder keeps, learnt once from its intact members.
    unsigned EncoderRules();

    CFile64& m_file;
    const std::vector<std::int64_t>& m_descriptorOffsets;
    CRecoveryReport& m_report;
    const Workspace& m_workspace;
    CDocumentBudget& m_budget;
    CCentralEvidence m_evidence;
    PackageEvidence m_package;
    // The copy in place under each archive name met so far.
    std::map<std::wstring, CopyFacts> m_copies;
    // Processor time left for the deflate recovery of the document's damaged members; set
    // when the first one needs it.
    std::optional<flate::Budget> m_recoveryBudget;
    bool m_textModeUndone = false;
    // Deflated members whose data checked out whole (offset, length), a few, to learn the
    // encoder's habits from.
    std::vector<std::pair<std::int64_t, std::int64_t>> m_intactDeflated;
    std::optional<unsigned> m_encoderRules;
    // The content part's text recovered past damage, with where the damage lay.
    RecoveredText m_contentRecovered;
    bool m_hasContentRecovered = false;
};

}  // namespace engine
