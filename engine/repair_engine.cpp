// The per-document pipeline: open, salvage, rewrite, rebuild, store, with one progress log
// line per step.
#include "engine/repair_engine.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/content_rewrite.h"
#include "engine/directory_manager.h"
#include "engine/member_scan.h"
#include "engine/output_name.h"
#include "engine/package_parts.h"
#include "engine/package_repair.h"
#include "engine/recovered_text.h"
#include "engine/text_mode_undo.h"
#include "engine/xml_repair.h"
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
constexpr wchar_t kMimetypeMemberName[] = L"mimetype";

// How often the store tries the next free name when another program (another repair into
// the same folder) took the one it was about to use.
constexpr int kStoreTries = 100;

std::wstring FileNameOf(const std::wstring& path) {
    const std::size_t cut = path.rfind(platform::kSep);
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::int64_t FileBytes(const std::wstring& path) {
    return std::max<std::int64_t>(0, platform::File::OpenRead(path).Size());
}

}  // namespace

CRepairEngine::CRepairEngine()
    : m_salvage(m_file, m_descriptorOffsets, m_report, m_workspace.Paths(), m_budget) {}

CRepairEngine::~CRepairEngine() {
    m_descriptorOffsets.clear();
    m_localHeaderOffsets.clear();
    LetGoOfTextModeCopy();
    m_file.Close();
    // The workspace folder goes with m_workspace.
}

bool CRepairEngine::OpenSource(const std::wstring& path) {
    LetGoOfTextModeCopy();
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
    m_machineFailure = platform::MachineFault::None;
    platform::ClearMachineFaults();
    bool stored = false;
    try {
        stored = RunPipeline(sourcePath, destination);
    } catch (const std::bad_alloc&) {
        GiveUpForWantOfMemory();
    }
    m_result.machineFault = m_machineFailure;
    return stored;
}

void CRepairEngine::GiveUpForWantOfMemory() {
    // What the document held in memory goes first, so that the line can be written and the
    // batch can go on with the next document.
    std::vector<std::int64_t>().swap(m_localHeaderOffsets);
    std::vector<std::int64_t>().swap(m_descriptorOffsets);
    std::vector<std::int64_t>().swap(m_centralRecordOffsets);
    std::vector<std::int64_t>().swap(m_endRecordOffsets);
    m_report = CRecoveryReport();
    m_result = RepairResult();
    m_result.reason = NotStoredReason::OutOfMemory;
    m_machineFailure = platform::MachineFault::OutOfMemory;
    platform::NoteMachineFault(platform::MachineFault::OutOfMemory);
    LetGoOfTextModeCopy();
    m_workspace.Clear();
    try {
        m_report.NoteOutOfMemory();
        for (const std::wstring& line : m_report.MachineLines()) {
            AppendLog(line);
        }
    } catch (const std::bad_alloc&) {
        // Not even the line could be had; the batch still goes on.
    }
}

bool CRepairEngine::RunPipeline(const std::wstring& sourcePath, const std::wstring& destination) {
    // Without a private folder of its own the document is not touched: the log says that the
    // temporary folder is the trouble, not the document.
    if (!m_workspace.IsReady()) {
        AppendLog(m_workspace.ProblemLine());
        m_machineFailure = m_workspace.Fault();
        m_result.reason = NotStoredReason::NoTempFolder;
        return false;
    }
    const Workspace& ws = m_workspace.Paths();
    m_workspace.Clear();

    AppendLog(kLogOpening);
    const bool opened = OpenSource(sourcePath);
    // What crashed runs left behind goes now, while the document is held open: should it lie
    // in such a folder, the clearing sees it in use and spares it.
    platform::ClearAbandonedWorkFolders();
    if (!opened) {
        AppendLog(kLogOpeningFail);
        return false;
    }
    AppendLog(kLogOpeningDone);
    m_budget.Start(m_file.GetLength(), ws.root);

    AppendLog(kLogExtracting);
    ExtractFileContent();
    AppendLog(kLogExtractingDone);

    AppendLog(kLogMaking);
    const bool salvaged = !PackageFiles(ws.folder).empty();
    const std::wstring content = ws.folder + kContentPartName;
    XmlPartResult contentResult;
    int recoveredParagraphs = 0;
    // Data that came out of a damaged deflate stream is kept only up to its first sign of
    // damage; a fault in sound surroundings is stepped over.
    const XmlPartOptions contentOptions = m_report.XmlOptionsFor(kContentPartName);
    // The manifest is read before anything changes: it tells which parts are encrypted.
    const SalvagedManifest manifest = ReadSalvagedManifest(ws.folder, m_report);
    const PackageEvidence& evidence = m_salvage.Package();
    if (CarriedAsIs(kContentPartName, manifest, evidence)) {
        // Encrypted, or empty as the document has it: it goes as it is.
        platform::File part = platform::File::OpenRead(content);
        contentResult.state = part.IsOpen() ? XmlPartState::WellFormed : XmlPartState::Missing;
        contentResult.totalBytes = contentResult.keptBytes = part.IsOpen() ? part.Size() : 0;
    } else if (platform::RenameNoReplace(content, ws.workingCopy)) {
        // The extracted part becomes the working copy by a rename: no copy of it is made, so
        // a part as large as the budget allows costs the disk once, and a full disk cannot
        // cost the document its content.
        contentResult = RewriteContentPart(ws.workingCopy, content, contentOptions);
        // Text recovered after damage to the part's stream goes back behind the kept part,
        // or into a part made anew when the damage came before the root's start tag ended.
        if (const RecoveredText* text = m_salvage.ContentRecoveredPastDamage(); text != nullptr) {
            if (HasTarget(contentResult.state)) {
                recoveredParagraphs = InsertRecoveredText(content, *text);
            } else if (contentResult.state == XmlPartState::Unusable ||
                       contentResult.state == XmlPartState::Missing) {
                recoveredParagraphs = InsertRecoveredTextAnew(content, ws.folder, *text);
                if (recoveredParagraphs > 0) {
                    contentResult.state = XmlPartState::Completed;
                    contentResult.keptBytes = 0;
                }
            }
        }
    } else if (platform::IsRegularFile(content)) {
        contentResult = CheckXmlPart(content, contentOptions);  // packed as it was salvaged
    }
    platform::DeleteFileEvenIfReadOnly(ws.workingCopy);
    if (salvaged) {
        CompletePackage(ws.folder, ws.workingCopy, contentResult, m_report, evidence, manifest);
        m_packStored.clear();
        for (const ManifestEntry& entry : manifest.entries) {
            if (entry.encrypted) {
                m_packStored.insert(platform::AnsiToWide(entry.path));
            }
        }
        if (const RecoveredText* text = m_salvage.ContentRecoveredPastDamage();
            text != nullptr && recoveredParagraphs > 0) {
            m_report.NoteRecoveredPastDamage(kContentPartName, text->damagedAt, text->expected,
                                             text->lostBytes);
        }
        const std::uint64_t faultsBefore = platform::MachineFaultCount();
        PackWorkspace(ws.folder, ws.rebuilt);
        if (platform::MachineFaultCount() > faultsBefore && !platform::Exists(ws.rebuilt)) {
            m_report.NoteRebuildFailed(platform::LastMachineFault());
        }
    } else if (platform::FirstMachineFault() == platform::MachineFault::None && m_report.Whole()) {
        // An archive without entries opens nowhere: nothing is stored, and the log says why.
        // Members that were found but could not be taken say it themselves.
        m_report.NoteNothingFound();
    }
    // Whatever else the machine refused on the way (a part written anew, the manifest)
    // costs the document something, and the user hears of it.
    if (platform::FirstMachineFault() != platform::MachineFault::None &&
        !m_report.MachineCostSomething()) {
        m_report.NoteMachineFault(platform::FirstMachineFault());
    }
    AppendLog(kLogMakingDone);
    if (!m_report.Whole()) {
        m_result.lossesLine = m_report.LossesLine();
        AppendLog(m_result.lossesLine);
    }
    for (const std::wstring& line : m_report.MachineLines()) {
        AppendLog(line);
    }
    if (m_report.MachineCostSomething()) {
        m_machineFailure = platform::FirstMachineFault();
    }
    m_result.reason = salvaged ? NotStoredReason::CouldNotRebuild : NotStoredReason::NothingFound;

    CDirectoryManager::DeleteDirectoryTree(ws.folder);
    platform::DeleteFile(ws.singleMember);

    bool stored = false;
    if (platform::Exists(ws.rebuilt)) {
        stored = Store(sourcePath, destination);
        platform::DeleteFileEvenIfReadOnly(ws.rebuilt);
    }
    LetGoOfTextModeCopy();
    m_workspace.Clear();
    return stored;
}

void CRepairEngine::LetGoOfTextModeCopy() {
    if (!m_heldSource.IsOpen()) {
        return;
    }
    m_file.m_hFile = std::move(m_heldSource);
    m_heldSource = platform::File();
    platform::DeleteFile(m_workspace.Paths().textModeCopy);
}

bool CRepairEngine::Store(const std::wstring& sourcePath, const std::wstring& destination) {
    const Workspace& ws = m_workspace.Paths();
    std::wstring folder = destination;
    if (!folder.empty()) {
        folder = platform::WithTrailingSep(folder);
    }
    const std::wstring candidate = folder + kOutputPrefix + FileNameOf(sourcePath);
    std::wstring output = MakeUniqueOutputName(candidate);
    const std::uint64_t faultsBefore = platform::MachineFaultCount();
    // The copy appears whole or not at all and never replaces anything; when another repair
    // takes the free name first, the next one is used.
    platform::StoreResult result = platform::StoreResult::Failed;
    for (int tries = 0; !output.empty() && tries < kStoreTries; ++tries) {
        // The repaired copy takes the document's own permissions, not those of the copy
        // that undid a text-mode transfer.
        result = platform::StoreNewFile(ws.rebuilt, output,
                                        m_heldSource.IsOpen() ? m_heldSource : m_file.m_hFile);
        if (result != platform::StoreResult::NameTaken) {
            break;
        }
        output = MakeUniqueOutputName(candidate);
    }
    if (result == platform::StoreResult::Stored) {
        AppendLog(kLogStored + ShownInLog(output));
        m_result.reason = NotStoredReason::None;
        m_result.stored = true;
        m_result.storedPath = output;
        return true;
    }
    if (platform::MachineFaultCount() > faultsBefore) {
        const platform::MachineFault fault = platform::LastMachineFault();
        AppendLog(ShownInLog(output + L" could not be written: " + MachineFaultText(fault)));
        if (m_machineFailure == platform::MachineFault::None) {
            m_machineFailure = fault;
        }
    }
    AppendLog(kLogSavingFail);
    m_result.reason = NotStoredReason::CouldNotSave;
    return false;
}

void CRepairEngine::ScanSignatures() {
    // The signatures come in file order: the last one found tells how far the scan is.
    const std::int64_t length = m_file.GetLength();
    ReportProgress(RepairStage::Scanning, 0, length);
    std::size_t total = 0;
    std::int64_t stoppedAt = -1;
    std::size_t limit = 0;
    ScanFile(m_file, [&](std::uint32_t signature, std::int64_t offset) {
        ReportProgress(RepairStage::Scanning, offset, length);
        if (total >= kMaxSignatures) {
            limit = kMaxSignatures;
        } else if (signature == zip::kCentralRecordSig &&
                   m_centralRecordOffsets.size() >= kMaxCentralRecords) {
            limit = kMaxCentralRecords;
        }
        if (limit != 0) {
            stoppedAt = offset;
            return false;
        }
        ++total;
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
        return true;
    });
    if (stoppedAt >= 0) {
        m_report.NoteScanStopped(stoppedAt, length, static_cast<std::int64_t>(limit));
    }
    ReportProgress(RepairStage::Scanning, length, length);
}

bool CRepairEngine::ExtractFileContent() {
    if (m_workspace.IsReady() &&
        UndoTextModeTransfer(m_file, m_workspace.Paths().textModeCopy, m_heldSource)) {
        m_report.NoteTextModeUndone();
        m_salvage.SetTextModeUndone(true);
    }
    ScanSignatures();
    m_salvage.LoadCentralEvidence(m_localHeaderOffsets, m_centralRecordOffsets, m_endRecordOffsets);
    // Without a folder of its own there is nowhere safe to extract to; never fall back on a
    // path relative to the current directory.
    if (!m_workspace.IsReady()) {
        return true;
    }
    const std::wstring& workspace = m_workspace.Paths().folder;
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
    m_salvage.FinishPackageEvidence();
    return true;
}

void CRepairEngine::ExtractMember(const std::wstring& workspace, std::int64_t headerOffset) {
    LocalHeaderInfo info;
    std::wstring name;
    std::int64_t dataOffset = 0;
    if (ReadLocalHeader(m_file, headerOffset, info, name, dataOffset)) {
        m_salvage.SalvageMember(info, name, dataOffset, workspace);
    } else if (ReadOverlongName(m_file, headerOffset, name)) {
        // A member that is plainly there but whose name no document may have: it is left
        // out, and the user hears of it.
        m_report.NoteNameRefused(ShownName(name), NameRefusal::TooLong);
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
    // An OpenDocument package tells its type by its first member: the mimetype, stored.
    m_typeMemberPacked = false;
    const std::wstring typeMember = platform::WithTrailingSep(workspace) + kMimetypeMemberName;
    if (platform::IsRegularFile(typeMember)) {
        const std::uint64_t faultsBefore = platform::MachineFaultCount();
        m_typeMemberPacked = writer.AddFile(kMimetypeMemberName, typeMember) == zip::ZipResult::Ok;
        if (!m_typeMemberPacked) {
            NotePackFailed(kMimetypeMemberName, faultsBefore);
        }
        m_packedBytes += FileBytes(typeMember);
        ReportProgress(RepairStage::Packing, m_packedBytes, m_bytesToPack);
    }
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

void CRepairEngine::NotePackFailed(const std::wstring& shown, std::uint64_t faultsBefore) {
    if (platform::MachineFaultCount() > faultsBefore) {
        m_report.NoteNotWritten(shown, platform::LastMachineFault());
    } else {
        m_report.NotePartMissing(shown);
    }
}

bool CRepairEngine::AddFolderToArchive(zip::ZipWriter& writer, const std::wstring& folder,
                                       const std::wstring& base) {
    const std::wstring prefix = platform::WithTrailingSep(folder);
    const std::wstring root = platform::WithTrailingSep(base);
    std::vector<platform::DirEntry> entries;
    if (!platform::ListFolder(prefix, entries)) {
        return false;
    }
    // The archive name is the path below the workspace folder, '/' between folders.
    const auto nameOf = [&](const std::wstring& path, const std::wstring& fallback) {
        return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : fallback;
    };
    const std::wstring here = nameOf(prefix, L"");
    const auto depth = std::count(here.begin(), here.end(), platform::kSep);
    const std::vector<std::wstring>& folderEntries = m_salvage.Package().folderEntries;
    bool complete = true;
    for (const platform::DirEntry& entry : entries) {
        const std::wstring path = prefix + entry.name;
        if (entry.isLink) {
            // Nothing the salvage writes is a link; packing one would put whatever it
            // points to into the document.
            continue;
        }
        if (entry.isFolder) {
            // The package's files are listed no deeper (see PackageFiles).
            if (depth + 1 > kMaxPackageDepth) {
                continue;
            }
            // A folder entry of the original comes back as an entry.
            const std::wstring folderName = ShownName(nameOf(path, entry.name)) + L"/";
            const std::uint64_t faultsBefore = platform::MachineFaultCount();
            if (std::find(folderEntries.begin(), folderEntries.end(), folderName) !=
                    folderEntries.end() &&
                writer.AddFolder(folderName) != zip::ZipResult::Ok) {
                NotePackFailed(folderName, faultsBefore);
                complete = false;
            }
            complete = AddFolderToArchive(writer, path, base) && complete;
            continue;
        }
        if (!platform::IsRegularFile(path)) {
            continue;  // a pipe or device would block or never end
        }
        if (m_typeMemberPacked && here.empty() && entry.name == kMimetypeMemberName) {
            continue;  // packed first
        }
        const std::wstring name = nameOf(path, entry.name);
        const bool stored = m_packStored.count(ShownName(name)) != 0;
        const std::uint64_t faultsBefore = platform::MachineFaultCount();
        if ((stored ? writer.AddStoredFile(name, path) : writer.AddFile(name, path)) !=
            zip::ZipResult::Ok) {
            NotePackFailed(ShownName(name), faultsBefore);
            complete = false;
        }
        m_packedBytes += FileBytes(path);
        ReportProgress(RepairStage::Packing, m_packedBytes, m_bytesToPack);
    }
    return complete;
}

}  // namespace engine
