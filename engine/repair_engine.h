// The repair engine: turns one damaged document into one repaired document.
//
// The engine trusts no directory structure of the damaged archive. It reads the file as
// raw bytes, finds every member by its local-header signature, salvages each member into
// the repair workspace under the user's temporary folder, and packs the workspace into a
// new archive that is stored in the destination folder as "REC_" + the source's name.
// Failures are never thrown: each pipeline step writes one line to the progress log and a
// member that cannot be handled is skipped.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "engine/central_evidence.h"
#include "engine/recovery_report.h"
#include "engine/repair_result.h"
#include "platform/platform.h"

namespace zip {
class ZipWriter;
}

namespace engine {

// Where the engine writes its progress lines (one call per line, without line end).
class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void AppendLine(const std::wstring& line) = 0;
};

// A file handle with 64-bit length, seek and read; closes itself when destroyed.
class CFile64 {
public:
    CFile64() = default;
    virtual ~CFile64();
    CFile64(const CFile64&) = delete;
    CFile64& operator=(const CFile64&) = delete;

    bool IsOpen() const { return m_hFile.IsOpen(); }
    std::int64_t GetLength() const;
    void Seek(std::int64_t offset);  // a failed seek is not reported
    // Reads up to n bytes; the number actually read (0 at end of file or on error).
    std::uint32_t Read(void* buffer, std::uint32_t n);
    void Close();

    platform::File m_hFile;
};

// Folder utilities; stateless.
class CDirectoryManager {
public:
    virtual ~CDirectoryManager() = default;
    // Deletes a folder and everything below it, read-only files included. Symbolic links
    // are removed as entries, never followed. True when the folder itself was removed.
    static bool DeleteDirectoryTree(const std::wstring& folder);
    // Creates every folder along the path, the last component included.
    static bool CreateDirectoryPath(const std::wstring& path);
};

// The user's private temporary folder, ending in the separator; empty when it cannot be
// determined or is not private.
std::wstring GetTempFolder();

// Names of the repair workspace below the temporary folder.
inline constexpr wchar_t kWorkspaceFolderName[] = L"TempDirChily";
inline constexpr wchar_t kSingleMemberArchiveName[] = L"temp12temp.zip";
inline constexpr wchar_t kRebuiltArchiveName[] = L"temp12swe.odt";

// The path to store a repaired document at: the candidate itself when nothing exists
// there, otherwise a numbered name. Empty when no free name was found.
std::wstring MakeUniqueOutputName(const std::wstring& candidate);

// The parsed 30-byte fixed part of a ZIP local file header.
struct LocalHeaderInfo {
    std::uint32_t signature = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t modTime = 0;
    std::uint16_t modDate = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
};

inline constexpr std::uint32_t kBlockSize = 65536;

// Searches a block for a local file header or data descriptor signature from position
// start on; the last four positions are not examined. On success cuts length to the
// signature's position.
bool FindNextSignature(const std::uint8_t* block, std::uint32_t& length, std::uint32_t start);

// Writes the content part anew from its working copy: byte for byte when it is well-formed,
// cut at the last sound piece and completed when it breaks (see engine/xml_repair.h).
void RewriteContentPart(const std::wstring& source, const std::wstring& target);

class CRepairEngine {
public:
    // The workspace is cleared by RepairDocument once the source is known and held open,
    // never before: the clearing must not delete a source that carries a workspace name.
    CRepairEngine();
    ~CRepairEngine();  // clears the workspace, empties the lists, closes the file
    CRepairEngine(const CRepairEngine&) = delete;
    CRepairEngine& operator=(const CRepairEngine&) = delete;

    // The pipeline for one document. destination ends in the separator. True when a
    // repaired document was stored in the destination.
    bool RepairDocument(const std::wstring& sourcePath, const std::wstring& destination,
                        ILogSink& log);

    bool OpenSource(const std::wstring& path);
    void AppendLog(const std::wstring& line);

    // Salvage of members from raw bytes.
    void ScanSignatures();
    bool ReadLocalHeader(std::int64_t headerOffset, LocalHeaderInfo& info, std::wstring& name,
                         std::int64_t& dataOffset);
    void FindDescriptor(std::int64_t dataOffset, std::uint32_t& crc32,
                        std::uint32_t& compressedSize, std::uint32_t& uncompressedSize);
    bool BuildSingleMemberArchive(const LocalHeaderInfo& info, const std::wstring& name,
                                  std::int64_t dataOffset);

    // Extraction into the workspace folder.
    bool ExtractFileContent();
    void ExtractMember(const std::wstring& workspace, std::int64_t headerOffset);
    bool CopyStoredMember(const std::wstring& name, std::int64_t dataOffset,
                          const std::wstring& workspace);
    bool ExtractDeflatedMember(const LocalHeaderInfo& info, const std::wstring& name,
                               std::int64_t dataOffset, const std::wstring& workspace);
    static void CreateFoldersForPath(const std::wstring& filePath);

    // Rebuild of the new document from the workspace folder.
    bool PackWorkspace(const std::wstring& workspace, const std::wstring& archivePath);
    // Adds every file below the folder; a file that cannot be added is noted as lost and
    // the walk goes on. True when every file was added.
    bool AddFolderToArchive(zip::ZipWriter& writer, const std::wstring& folder,
                            const std::wstring& base);

    CFile64 m_file;
    std::list<std::int64_t> m_localHeaderOffsets;
    std::list<std::int64_t> m_descriptorOffsets;
    ILogSink* m_pLog = nullptr;
    // Losses noted while the document is repaired; summed up in the log at the end.
    CRecoveryReport m_report;
    // What became of the document, set by RepairDocument.
    RepairResult m_result;

private:
    static void ClearWorkspace();

    // Central directory evidence (central_evidence.cpp). The scan records where central
    // records and end records lie; they are read after the scan.
    void LoadCentralEvidence();
    bool ReadCentralRecord(std::int64_t position, CentralRecordInfo& record);
    // Finds the data of a member that only its central record knows: the offset of its
    // (destroyed) local header, of its data, and how much of the data the file holds.
    bool LocateDirectoryOnlyMember(const CentralRecordInfo& record, std::int64_t& headerOffset,
                                   std::int64_t& dataOffset, std::int64_t& available);
    void ExtractDirectoryOnlyMembers(const std::wstring& workspace);
    bool SalvageDirectoryOnlyMember(const CentralRecordInfo& record, const std::wstring& workspace);
    // Writes the one-member archive for such a member, with a local header made up from the
    // central record. outcome.writeFailed tells a failed write from a member that cannot be
    // taken.
    bool BuildArchiveFromRecord(const CentralRecordInfo& record, std::int64_t dataOffset,
                                std::int64_t available, MemberOutcome& outcome);

    // The salvage of one member found by its local header, with what is known of it.
    bool BuildMemberArchive(const LocalHeaderInfo& info, const std::wstring& name,
                            std::int64_t dataOffset, MemberOutcome& outcome);
    bool SalvageStoredMember(const LocalHeaderInfo& info, const std::wstring& name,
                             std::int64_t dataOffset, const std::wstring& workspace,
                             MemberOutcome& outcome);
    bool SalvageDeflatedMember(const LocalHeaderInfo& info, const std::wstring& name,
                               std::int64_t dataOffset, const std::wstring& workspace,
                               MemberOutcome& outcome);
    // Copies up to `limit` bytes (no limit when negative) of member data from dataOffset,
    // ending at the next signature, into the target file.
    bool CopyMemberData(const std::wstring& target, std::int64_t dataOffset, std::int64_t limit,
                        bool stopAtSignature, MemberOutcome& outcome, std::uint32_t& crc);
    // Inflates the one-member archive into the workspace; the output path when a file was
    // produced, empty otherwise. outcome.writeFailed is set when the output could not be
    // made or written.
    std::wstring ExtractSingleMemberArchive(const std::wstring& workspace, MemberOutcome& outcome);
    // Notes a member lost to a failed write of the workspace.
    void NoteWriteFailed(const std::wstring& name, const MemberOutcome& outcome);
    // Compares what was produced for a member with what is known of it and notes any loss.
    void CheckDeflatedOutput(const std::wstring& name, const std::wstring& output,
                             std::int64_t dataOffset, const MemberOutcome& outcome);
    void CheckStoredOutput(const std::wstring& name, std::uint32_t crc,
                           const MemberOutcome& outcome);
    // The recorded CRC-32 and sizes of the member whose local header lies at headerOffset,
    // from a matching central record; false when there is none.
    bool CentralRecordFor(std::int64_t headerOffset, MemberRecord& record) const;
    // How many bytes of data a member found by its local header may take at most (negative:
    // up to the next signature), and what its data is recorded to come to.
    std::int64_t DataLimit(const LocalHeaderInfo& info, std::int64_t dataOffset) const;
    void RecordedFacts(const LocalHeaderInfo& info, std::int64_t dataOffset,
                       MemberOutcome& outcome);
    // The length of a member's data that one of the member's own records states (its local
    // header, its descriptor or a central record) and that the bytes there bear out: their
    // CRC-32 and size. Such a member is taken whole, whatever bytes inside it look like a
    // signature, and `facts` gets the record's values. -1 when no record is borne out.
    std::int64_t VerifiedDataLength(const LocalHeaderInfo& info, std::int64_t dataOffset,
                                    MemberOutcome& facts);
    // What the copied data comes to: the verified record's values when `known` is not
    // negative, otherwise RecordedFacts.
    void TakeFacts(const LocalHeaderInfo& info, std::int64_t dataOffset, std::int64_t known,
                   const MemberOutcome& verified, MemberOutcome& outcome);
    // Bytes read and inflated so far to check members against their records. The checks
    // are kept in proportion to the document (SpendOnChecks), so that a file full of false
    // records cannot make them endless.
    std::int64_t m_verifiedBytes = 0;
    // False, and nothing spent, when a check of this many bytes would overrun the budget.
    bool SpendOnChecks(std::int64_t bytes);

    std::list<std::int64_t> m_centralRecordOffsets;
    std::list<std::int64_t> m_endRecordOffsets;
    CCentralEvidence m_evidence;
    // Set when the source carries a workspace name: no clearing may run for this engine.
    bool m_keepWorkspace = false;
};

}  // namespace engine
