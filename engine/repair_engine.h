// The repair engine: turns one damaged document into one repaired document.
//
// The engine trusts no directory structure of the damaged archive. It reads the file as raw
// bytes, finds every member by its local-header signature, salvages each member into the
// repair workspace under the user's temporary folder, and packs the workspace into a new
// archive that is stored in the destination folder as "REC_" + the source's name.
// Failures are never thrown: each pipeline step writes one line to the progress log and a
// member that cannot be handled is skipped.
//
// The steps, and where they live:
//   the workspace and its names               workspace.h
//   what a document may cost                  document_budget.h
//   the signature scan, reading local headers  member_scan.h
//   the salvage of one member                 member_salvage.h (with central_evidence.h)
//   the content part rewrite                  content_rewrite.h
//   what the package needs to open            package_repair.h
//   the rebuild                               ZipWriter, driven from here
//   the output name                           output_name.h
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/document_budget.h"
#include "engine/file64.h"
#include "engine/log_sink.h"
#include "engine/member_salvage.h"
#include "engine/recovery_report.h"
#include "engine/repair_progress.h"
#include "engine/repair_result.h"
#include "engine/workspace.h"
#include "platform/platform.h"

namespace zip {
class ZipWriter;
}

namespace engine {

class CRepairEngine {
public:
    // Makes the engine's own workspace: a new private folder (workspace.h) that no other
    // engine, in this process or another, ever touches.
    CRepairEngine();
    ~CRepairEngine();  // deletes the workspace, empties the lists, closes the file
    CRepairEngine(const CRepairEngine&) = delete;
    CRepairEngine& operator=(const CRepairEngine&) = delete;

    // The pipeline for one document. destination ends in the separator. True when a
    // repaired document was stored in the destination. An allocation that fails ends the
    // document with a line that says so; nothing is thrown.
    bool RepairDocument(const std::wstring& sourcePath, const std::wstring& destination,
                        ILogSink& log);
    // After RepairDocument: what the machine cost the document (a full disk, the file size
    // limit, memory, a temporary folder that could not be had), None when nothing.
    platform::MachineFault MachineFailure() const { return m_machineFailure; }
    // True when the document could not be worked on at all for want of a temporary folder.
    bool TempFolderFailed() const { return !m_workspace.IsReady(); }

    // The paths of this engine's workspace (empty when it could not be made).
    const Workspace& WorkspacePaths() const { return m_workspace.Paths(); }

    // Closes the file if open, then opens the path for exclusive reading into m_file.
    bool OpenSource(const std::wstring& path);
    void AppendLog(const std::wstring& line);

    // Fills m_localHeaderOffsets and m_descriptorOffsets from the whole damaged document, and
    // notes the central records and end records for the salvage; no more than the scan's
    // bounds (member_scan.h) allow.
    void ScanSignatures();
    // Salvages the members into the workspace folder: each found by its local header, in
    // file order, then those that only a central record knows. Always true.
    bool ExtractFileContent();
    // Reads the local header at headerOffset and salvages its member; a header that cannot
    // be read means the member is skipped.
    void ExtractMember(const std::wstring& workspace, std::int64_t headerOffset);

    // Packs the workspace folder into a new archive: the mimetype member first, then every
    // file (and every folder entry the salvage found) in the order of the walk. Always true;
    // the archive exists afterwards only when it holds a whole directory.
    bool PackWorkspace(const std::wstring& workspace, const std::wstring& archivePath);
    // Adds every file below the folder, no deeper than the package's files are listed; a file
    // that cannot be added is noted as lost and the walk goes on. True when every file was
    // added.
    bool AddFolderToArchive(zip::ZipWriter& writer, const std::wstring& folder,
                            const std::wstring& base);

    CFile64 m_file;
    // Ascending; a vector rather than the design's linked list: 8 bytes a signature, and the
    // descriptor look-up per member is a search.
    std::vector<std::int64_t> m_localHeaderOffsets;
    std::vector<std::int64_t> m_descriptorOffsets;
    ILogSink* m_pLog = nullptr;
    // Losses noted while the document is repaired; summed up in the log at the end.
    CRecoveryReport m_report;
    // What became of the document, set by RepairDocument.
    RepairResult m_result;
    // Told how far the scan, the salvage and the rebuild have come; none when null.
    IRepairProgress* m_pProgress = nullptr;

private:
    bool RunPipeline(const std::wstring& sourcePath, const std::wstring& destination);
    // Stores the rebuilt archive in the destination under a free name; true when stored.
    bool Store(const std::wstring& sourcePath, const std::wstring& destination);
    void GiveUpForWantOfMemory();
    // After a text-mode transfer was undone: m_file reads the copy without the transfer's
    // CRs. Puts the document's own handle back in m_file and deletes the copy.
    void LetGoOfTextModeCopy();
    // A file or folder entry that could not be added to the archive, by its name as the log
    // shows it: lost to the machine when it refused since faultsBefore
    // (platform::MachineFaultCount), else missing.
    void NotePackFailed(const std::wstring& shown, std::uint64_t faultsBefore);
    void ReportProgress(RepairStage stage, std::int64_t done, std::int64_t total);
    // Bytes of the workspace packed so far, of all there are to pack.
    std::int64_t m_packedBytes = 0;
    std::int64_t m_bytesToPack = 0;

    // Where the scan found central records and end records: evidence for the salvage.
    std::vector<std::int64_t> m_centralRecordOffsets;
    std::vector<std::int64_t> m_endRecordOffsets;
    CRunWorkspace m_workspace;
    // The document itself, held open while m_file reads the copy that undid a text-mode
    // transfer; not open otherwise.
    platform::File m_heldSource;
    CDocumentBudget m_budget;
    CMemberSalvage m_salvage;
    platform::MachineFault m_machineFailure = platform::MachineFault::None;
    // The package's mimetype member went into the archive first, ahead of the walk.
    bool m_typeMemberPacked = false;
    // Archive names of the parts to pack stored as they are: the encrypted ones, which an
    // office program decrypts only from a stored member.
    std::set<std::wstring> m_packStored;
};

}  // namespace engine
