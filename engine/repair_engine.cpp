// The per-document pipeline: open, salvage, rewrite, rebuild, store, with one progress log
// line per step.
#include "engine/repair_engine.h"

#include <algorithm>
#include <vector>

#include "engine/content_rewrite.h"
#include "engine/directory_manager.h"
#include "engine/member_scan.h"
#include "engine/output_name.h"
#include "engine/package_parts.h"
#include "engine/package_repair.h"
#include "engine/recovered_text.h"
#include "engine/text_mode_undo.h"
#include "engine/workspace.h"
#include "engine/xml_repair.h"
#include "platform/platform.h"
#include "zip/zip_format.h"
#include "zip/zip_writer.h"

namespace engine {

namespace {

constexpr wchar_t kLogOpening[] = L"Opening file..";
constexpr wchar_t kLogOpeningDone[] = L"Opening file Done..";
constexpr wchar_t kLogOpeningFail[] = L"Opening file Fail..";
constexpr wchar_t kLogExtracting[] = L"Extracting file content..";
constexpr wchar_t kLogExtractingDone[] = L"Extracting file content Done..";
constexpr wchar_t kLogMaking[] = L"Making new file..";
constexpr wchar_t kLogMakingDone[] = L"Making new file Done..";
constexpr wchar_t kLogStored[] = L"Repaired file name : ";
constexpr wchar_t kLogSavingFail[] = L"Saving repaired file Fail..";

constexpr wchar_t kOutputPrefix[] = L"REC_";

std::wstring FileNameOf(const std::wstring& path) {
    const std::size_t cut = path.rfind(platform::kSep);
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::int64_t FileBytes(const std::wstring& path) {
    return std::max<std::int64_t>(0, platform::File::OpenRead(path).Size());
}

}  // namespace

CRepairEngine::CRepairEngine() : m_salvage(m_file, m_descriptorOffsets, m_report) {
    // The workspace is not cleared here: the document to repair is not known yet, and the
    // clearing must never delete it (see RepairDocument).
}

CRepairEngine::~CRepairEngine() {
    // The source is still open, so the clearing spares it if it lies in the workspace.
    if (!m_keepWorkspace) {
        ClearWorkspace(GetTempFolder());
    }
    m_descriptorOffsets.clear();
    m_localHeaderOffsets.clear();
    m_file.Close();
}

bool CRepairEngine::OpenSource(const std::wstring& path) {
    m_file.Close();
    m_file.m_hFile = platform::File::OpenExclusive(path);
    return m_file.IsOpen();
}

void CRepairEngine::ReportProgress(RepairStage stage, std::int64_t done, std::int64_t total) {
    if (m_pProgress != nullptr) {
        m_pProgress->OnRepairProgress(stage, done, total);
    }
}

void CRepairEngine::AppendLog(const std::wstring& line) {
    if (m_pLog != nullptr) {
        m_pLog->AppendLine(line);
    }
}

bool CRepairEngine::RepairDocument(const std::wstring& sourcePath, const std::wstring& destination,
                                   ILogSink& log) {
    m_pLog = &log;
    m_result = RepairResult();
    m_result.reason = NotStoredReason::CouldNotOpen;
    const std::wstring temp = GetTempFolder();

    // Without a private temporary folder there is no place for the workspace, and a
    // source with a workspace name would be deleted by the clearing: the document is not
    // opened.
    if (temp.empty() || NamesWorkspace(sourcePath, temp)) {
        m_keepWorkspace = !temp.empty();
        AppendLog(kLogOpening);
        AppendLog(kLogOpeningFail);
        return false;
    }
    const Workspace ws(temp);

    // Leftovers of an earlier run go before the document is opened. The source is opened
    // before that all the same, so that the clearing sees it in use and spares it should it
    // be reachable under a workspace name after all.
    AppendLog(kLogOpening);
    const bool opened = OpenSource(sourcePath);
    ClearWorkspace(temp);
    if (!opened || !WorkspaceIsClear(ws)) {
        AppendLog(kLogOpeningFail);
        ClearWorkspace(temp);
        return false;
    }
    AppendLog(kLogOpeningDone);

    AppendLog(kLogExtracting);
    ExtractFileContent();
    AppendLog(kLogExtractingDone);

    AppendLog(kLogMaking);
    // Nothing salvaged at all: nothing is made up in its place.
    const bool salvaged = !PackageFiles(ws.folder).empty();
    const std::wstring content = ws.folder + kContentPartName;
    XmlPartResult contentResult;
    int recoveredParagraphs = 0;
    // Data that came out of a damaged deflate stream is kept only up to its first sign of
    // damage; a fault in sound surroundings is stepped over.
    const XmlPartOptions contentOptions = m_report.XmlOptionsFor(kContentPartName);
    // The extracted part is deleted only once its copy exists: a failed copy (a full
    // disk) must not cost the document its content.
    if (platform::CopyFile(content, ws.workingCopy, /*failIfExists=*/false)) {
        platform::DeleteFileEvenIfReadOnly(content);
        contentResult = RewriteContentPart(ws.workingCopy, content, contentOptions);
        // Text recovered after damage to the part's stream goes back behind the kept part.
        if (const RecoveredText* text = m_salvage.ContentRecoveredPastDamage();
            text != nullptr && HasTarget(contentResult.state)) {
            recoveredParagraphs = InsertRecoveredText(content, *text);
        }
    } else if (platform::IsRegularFile(content)) {
        contentResult = CheckXmlPart(content, contentOptions);  // packed as it was salvaged
    }
    platform::DeleteFileEvenIfReadOnly(ws.workingCopy);
    if (salvaged) {
        CompletePackage(ws.folder, ws.workingCopy, contentResult, m_report);
        if (const RecoveredText* text = m_salvage.ContentRecoveredPastDamage();
            text != nullptr && recoveredParagraphs > 0) {
            m_report.NoteRecoveredPastDamage(kContentPartName, text->damagedAt, text->expected,
                                             text->lostBytes);
        }
        PackWorkspace(ws.folder, ws.rebuilt);
    } else {
        // An archive without entries opens nowhere: nothing is stored, and the log says why.
        m_report.NoteNothingFound();
    }
    AppendLog(kLogMakingDone);
    if (!m_report.Whole()) {
        m_result.lossesLine = m_report.LossesLine();
        AppendLog(m_result.lossesLine);
    }
    m_result.reason = salvaged ? NotStoredReason::CouldNotRebuild : NotStoredReason::NothingFound;

    CDirectoryManager::DeleteDirectoryTree(ws.folder);
    platform::DeleteFile(ws.singleMember);

    bool stored = false;
    if (platform::Exists(ws.rebuilt)) {
        std::wstring folder = destination;
        if (!folder.empty()) {
            folder = platform::WithTrailingSep(folder);
        }
        const std::wstring output =
            MakeUniqueOutputName(folder + kOutputPrefix + FileNameOf(sourcePath));
        // The copy never replaces anything and leaves no partial file behind when it fails.
        stored = !output.empty() && platform::CopyFile(ws.rebuilt, output, /*failIfExists=*/true);
        platform::DeleteFile(ws.rebuilt);
        AppendLog(stored ? kLogStored + output : std::wstring(kLogSavingFail));
        m_result.reason = stored ? NotStoredReason::None : NotStoredReason::CouldNotSave;
        m_result.stored = stored;
        m_result.storedPath = stored ? output : std::wstring();
    }

    ClearWorkspace(temp);
    return stored;
}

void CRepairEngine::ScanSignatures() {
    // The signatures come in file order: the last one found tells how far the scan is.
    const std::int64_t length = m_file.GetLength();
    ReportProgress(RepairStage::Scanning, 0, length);
    ScanFile(m_file, [this, length](std::uint32_t signature, std::int64_t offset) {
        ReportProgress(RepairStage::Scanning, offset, length);
        switch (signature) {
            case zip::kLocalHeaderSig:
                m_localHeaderOffsets.push_back(offset);
                break;
            case zip::kDescriptorSig:
                m_descriptorOffsets.push_back(offset);
                break;
            case zip::kCentralRecordSig:
                m_centralRecordOffsets.push_back(offset);
                break;
            case zip::kEndRecordSig:
                m_endRecordOffsets.push_back(offset);
                break;
            default:
                break;
        }
    });
    ReportProgress(RepairStage::Scanning, length, length);
}

bool CRepairEngine::ExtractFileContent() {
    if (UndoTextModeTransfer(m_file, GetTempFolder())) {
        m_report.NoteTextModeUndone();
        m_salvage.SetTextModeUndone(true);
    }
    ScanSignatures();
    m_salvage.LoadCentralEvidence(m_localHeaderOffsets, m_centralRecordOffsets, m_endRecordOffsets);
    const std::wstring temp = GetTempFolder();
    // Without a private temporary folder there is nowhere safe to extract to; never fall
    // back on a path relative to the current directory.
    if (temp.empty()) {
        return true;
    }
    const std::wstring workspace = Workspace(temp).folder;
    const std::int64_t members = static_cast<std::int64_t>(m_localHeaderOffsets.size());
    std::int64_t salvaged = 0;
    for (const std::int64_t headerOffset : m_localHeaderOffsets) {
        ReportProgress(RepairStage::Extracting, salvaged++, members);
        if (!m_salvage.IsInsideTakenMember(headerOffset)) {
            ExtractMember(workspace, headerOffset);
        }
    }
    ReportProgress(RepairStage::Extracting, members, members);
    m_salvage.SalvageDirectoryOnlyMembers(workspace);
    return true;
}

void CRepairEngine::ExtractMember(const std::wstring& workspace, std::int64_t headerOffset) {
    LocalHeaderInfo info;
    std::wstring name;
    std::int64_t dataOffset = 0;
    if (ReadLocalHeader(m_file, headerOffset, info, name, dataOffset)) {
        m_salvage.SalvageMember(info, name, dataOffset, workspace);
    }
}

bool CRepairEngine::PackWorkspace(const std::wstring& workspace, const std::wstring& archivePath) {
    zip::ZipWriter writer;
    if (writer.Create(archivePath) != zip::ZipResult::Ok) {
        return true;
    }
    m_packedBytes = 0;
    m_bytesToPack = 0;
    for (const std::wstring& name : PackageFiles(workspace)) {
        m_bytesToPack += FileBytes(platform::WithTrailingSep(workspace) + name);
    }
    ReportProgress(RepairStage::Packing, 0, m_bytesToPack);
    // A file that cannot be added is named in the losses and the walk goes on, so one bad
    // file does not cost the document every file listed after it.
    AddFolderToArchive(writer, workspace, workspace);
    // Without its directory (a full disk) the archive is no document: none is left for the
    // pipeline to present as repaired.
    if (writer.Close() != zip::ZipResult::Ok) {
        platform::DeleteFile(archivePath);
    }
    return true;
}

bool CRepairEngine::AddFolderToArchive(zip::ZipWriter& writer, const std::wstring& folder,
                                       const std::wstring& base) {
    const std::wstring prefix = platform::WithTrailingSep(folder);
    const std::wstring root = platform::WithTrailingSep(base);
    std::vector<platform::DirEntry> entries;
    if (!platform::ListFolder(prefix, entries)) {
        return false;
    }
    bool complete = true;
    for (const platform::DirEntry& entry : entries) {
        const std::wstring path = prefix + entry.name;
        if (entry.isLink) {
            // Nothing the salvage writes is a link; packing one would put whatever it
            // points to into the document.
            continue;
        }
        if (entry.isFolder) {
            complete = AddFolderToArchive(writer, path, base) && complete;
            continue;
        }
        if (!platform::IsRegularFile(path)) {
            continue;  // a pipe or device would block or never end
        }
        // The archive name is the path below the workspace folder, '/' between folders.
        const std::wstring name =
            path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : entry.name;
        if (writer.AddFile(name, path) != zip::ZipResult::Ok) {
            m_report.NotePartMissing(ShownName(name));
            complete = false;
        }
        m_packedBytes += FileBytes(path);
        ReportProgress(RepairStage::Packing, m_packedBytes, m_bytesToPack);
    }
    return complete;
}

}  // namespace engine
