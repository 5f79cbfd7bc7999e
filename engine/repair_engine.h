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
//   the signature scan, reading local headers  member_scan.h
//   the salvage of one member                 member_salvage.h (with central_evidence.h)
//   the content part rewrite                  content_rewrite.h
//   what the package needs to open            package_repair.h
//   the rebuild                               ZipWriter, driven from here
//   the output name                           output_name.h
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "engine/file64.h"
#include "engine/log_sink.h"
#include "engine/member_salvage.h"
#include "engine/recovery_report.h"
#include "engine/repair_progress.h"
#include "engine/repair_result.h"

namespace zip {
class ZipWriter;
}

namespace engine {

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

    // Closes the file if open, then opens the path for exclusive reading into m_file.
    bool OpenSource(const std::wstring& path);
    void AppendLog(const std::wstring& line);

    // Fills m_localHeaderOffsets and m_descriptorOffsets from the whole damaged document, and
    // notes the central records and end records for the salvage.
    void ScanSignatures();
    // Salvages the members into the workspace folder: each found by its local header, in
    // file order, then those that only a central record knows. Always true.
    bool ExtractFileContent();
    // Reads the local header at headerOffset and salvages its member; a header that cannot
    // be read means the member is skipped.
    void ExtractMember(const std::wstring& workspace, std::int64_t headerOffset);

    // Packs the workspace folder into a new archive. Always true; the archive exists
    // afterwards only when it holds a whole directory.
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
    // Told how far the scan, the salvage and the rebuild have come; none when null.
    IRepairProgress* m_pProgress = nullptr;

private:
    void ReportProgress(RepairStage stage, std::int64_t done, std::int64_t total);
    // Bytes of the workspace packed so far, of all there are to pack.
    std::int64_t m_packedBytes = 0;
    std::int64_t m_bytesToPack = 0;

    // Where the scan found central records and end records: evidence for the salvage.
    std::list<std::int64_t> m_centralRecordOffsets;
    std::list<std::int64_t> m_endRecordOffsets;
    CMemberSalvage m_salvage;
    // Set when the source carries a workspace name: no clearing may run for this engine.
    bool m_keepWorkspace = false;
};

}  // namespace engine
