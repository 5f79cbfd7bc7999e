// The per-document pipeline and the repair workspace.
#include <vector>

#include "engine/package_parts.h"
#include "engine/package_repair.h"
#include "engine/repair_engine.h"
#include "engine/xml_repair.h"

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
constexpr wchar_t kContentPart[] = L"content.xml";
// The working copy of the content part lives beside the workspace folder, not in it: a
// package with a stream that its manifest does not list is refused as corrupt by office
// programs, and a salvaged member of the same name must never be mistaken for the copy.
constexpr wchar_t kWorkingCopyName[] = L"content1.xml";

// How many numbered names are tried before the document is reported as not stored.
constexpr int kMaxOutputNumber = 10000;

struct Workspace {
    std::wstring folder;        // T + "TempDirChily/"
    std::wstring singleMember;  // T + "temp12temp.zip"
    std::wstring rebuilt;       // T + "temp12swe.odt"
    std::wstring workingCopy;   // T + "content1.xml"

    explicit Workspace(const std::wstring& temp)
        : folder(temp + kWorkspaceFolderName + platform::kSep),
          singleMember(temp + kSingleMemberArchiveName),
          rebuilt(temp + kRebuiltArchiveName),
          workingCopy(temp + kWorkingCopyName) {}
};

// The path made absolute against the current directory, with "." and ".." and doubled
// separators taken out, without a trailing separator (but for a root alone). Links are not
// resolved.
std::wstring NormalizedPath(const std::wstring& path) {
    std::wstring full = path;
    if (platform::RootLength(full) == 0) {
        full = platform::CurrentDirectory() + platform::kSep + full;
    }
    // The root ("/", or a drive or share on Windows) stays as it is; ".." stops at it.
    const std::size_t rootLength = platform::RootLength(full);
    std::wstring root = full.substr(0, rootLength);
    if (root.empty() || root.back() != platform::kSep) {
        root += platform::kSep;
    }
    std::vector<std::wstring> parts;
    std::size_t pos = rootLength;
    while (pos <= full.size()) {
        std::size_t end = full.find(platform::kSep, pos);
        if (end == std::wstring::npos) {
            end = full.size();
        }
        const std::wstring part = full.substr(pos, end - pos);
        if (part == L"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::wstring out = root;
    for (const std::wstring& part : parts) {
        out += part;
        out += platform::kSep;
    }
    if (out.size() > root.size()) {
        out.pop_back();
    }
    return out;
}

bool IsSameOrBelow(const std::wstring& path, const std::wstring& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == platform::kSep);
}

// True when the path names one of the workspace's own files or lies in its folder: such a
// source would be deleted by the clearing that every document starts and ends with.
bool NamesWorkspace(const std::wstring& source, const std::wstring& temp) {
    const std::wstring path = NormalizedPath(source);
    const Workspace ws(temp);
    return IsSameOrBelow(path, NormalizedPath(ws.folder)) ||
           path == NormalizedPath(ws.singleMember) || path == NormalizedPath(ws.rebuilt) ||
           path == NormalizedPath(ws.workingCopy);
}

// A regular file that cannot be opened exclusively is in use: by this engine (the source
// it holds open, reached under a workspace name) or by another program. Links count as
// free, since clearing removes only the link.
bool FileIsFree(const std::wstring& path) {
    if (!platform::IsRegularFile(path)) {
        return true;
    }
    return platform::File::OpenExclusive(path).IsOpen();
}

bool TreeIsFree(const std::wstring& folder) {
    std::vector<platform::DirEntry> entries;
    if (!platform::ListFolder(folder, entries)) {
        return true;
    }
    const std::wstring prefix = platform::WithTrailingSep(folder);
    for (const platform::DirEntry& entry : entries) {
        if (entry.isLink) {
            continue;
        }
        const std::wstring path = prefix + entry.name;
        if (entry.isFolder ? !TreeIsFree(path) : !FileIsFree(path)) {
            return false;
        }
    }
    return true;
}

bool WorkspaceIsFree(const Workspace& ws) {
    return FileIsFree(ws.singleMember) && FileIsFree(ws.rebuilt) && FileIsFree(ws.workingCopy) &&
           TreeIsFree(ws.folder);
}

bool WorkspaceIsClear(const Workspace& ws) {
    return !platform::Exists(ws.singleMember) && !platform::Exists(ws.rebuilt) &&
           !platform::Exists(ws.workingCopy) && !platform::Exists(ws.folder);
}

// Deletes a file of the workspace, read-only or not: the working copy takes the attributes
// of the extracted part, which is read-only, and a leftover of an earlier run that was made
// read-only must not block every later document.
void DeleteWorkspaceFile(const std::wstring& path) {
    platform::SetNormal(path);
    platform::DeleteFile(path);
}

// Deletes the workspace. Nothing is deleted while any of its files is in use: one of them
// may be the document being repaired.
void ClearWorkspaceAt(const std::wstring& temp) {
    if (temp.empty()) {
        return;
    }
    const Workspace ws(temp);
    if (!WorkspaceIsFree(ws)) {
        return;
    }
    // Nothing here is in use, so none of it can be the document.
    DeleteWorkspaceFile(ws.singleMember);
    DeleteWorkspaceFile(ws.rebuilt);
    CDirectoryManager::DeleteDirectoryTree(ws.folder);
    DeleteWorkspaceFile(ws.workingCopy);
}

std::wstring FileNameOf(const std::wstring& path) {
    const std::size_t cut = path.rfind(platform::kSep);
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring NumberText(int n) {
    return L"(" + std::to_wstring(n) + L")";
}

// The upper-cased file name with the number put in: before every ".ODT" when the name
// holds one, otherwise before the last extension, or at the end when there is none.
std::wstring NumberedName(const std::wstring& upperName, int n) {
    static const std::wstring kOdt = L".ODT";
    const std::wstring number = NumberText(n);
    if (upperName.find(kOdt) != std::wstring::npos) {
        std::wstring out;
        std::size_t pos = 0;
        for (std::size_t hit = upperName.find(kOdt); hit != std::wstring::npos;
             hit = upperName.find(kOdt, pos)) {
            out.append(upperName, pos, hit - pos);
            out += number;
            out += kOdt;
            pos = hit + kOdt.size();
        }
        out.append(upperName, pos, std::wstring::npos);
        return out;
    }
    const std::size_t dot = upperName.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0) {
        return upperName + number;
    }
    return upperName.substr(0, dot) + number + upperName.substr(dot);
}

}  // namespace

std::wstring GetTempFolder() {
    const std::wstring temp = platform::TempFolder();
    if (temp.empty()) {
        return temp;
    }
    return platform::WithTrailingSep(temp);
}

std::wstring MakeUniqueOutputName(const std::wstring& candidate) {
    if (!platform::Exists(candidate)) {
        return candidate;
    }
    // Only the file name is numbered and upper-cased: on this file system another letter
    // case in the folder part is another folder.
    const std::size_t cut = candidate.rfind(platform::kSep);
    const std::wstring folder =
        cut == std::wstring::npos ? std::wstring() : candidate.substr(0, cut + 1);
    const std::wstring upperName = platform::AsciiUpper(candidate.substr(folder.size()));
    for (int n = 1; n <= kMaxOutputNumber; ++n) {
        const std::wstring name = folder + NumberedName(upperName, n);
        if (!platform::Exists(name)) {
            return name;
        }
    }
    return {};
}

CRepairEngine::CRepairEngine() {
    // The workspace is not cleared here: the document to repair is not known yet, and the
    // clearing must never delete it (see RepairDocument).
}

CRepairEngine::~CRepairEngine() {
    // The source is still open, so the clearing spares it if it lies in the workspace.
    if (!m_keepWorkspace) {
        ClearWorkspace();
    }
    m_descriptorOffsets.clear();
    m_localHeaderOffsets.clear();
    m_file.Close();
}

void CRepairEngine::ClearWorkspace() {
    ClearWorkspaceAt(GetTempFolder());
}

bool CRepairEngine::OpenSource(const std::wstring& path) {
    m_file.Close();
    m_file.m_hFile = platform::File::OpenExclusive(path);
    return m_file.IsOpen();
}

void CRepairEngine::AppendLog(const std::wstring& line) {
    if (m_pLog != nullptr) {
        m_pLog->AppendLine(line);
    }
}

bool CRepairEngine::RepairDocument(const std::wstring& sourcePath, const std::wstring& destination,
                                   ILogSink& log) {
    m_pLog = &log;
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
    ClearWorkspaceAt(temp);
    if (!opened || !WorkspaceIsClear(ws)) {
        AppendLog(kLogOpeningFail);
        ClearWorkspaceAt(temp);
        return false;
    }
    AppendLog(kLogOpeningDone);

    AppendLog(kLogExtracting);
    ExtractFileContent();
    AppendLog(kLogExtractingDone);

    AppendLog(kLogMaking);
    // Nothing salvaged at all: nothing is made up in its place.
    const bool salvaged = !PackageFiles(ws.folder).empty();
    const std::wstring content = ws.folder + kContentPart;
    XmlPartResult contentResult;
    // The extracted part is deleted only once its copy exists: a failed copy (a full
    // disk) must not cost the document its content.
    if (platform::CopyFile(content, ws.workingCopy, /*failIfExists=*/false)) {
        platform::SetNormal(content);
        platform::DeleteFile(content);
        contentResult = RewriteXmlPart(ws.workingCopy, content);
        if (contentResult.state == XmlPartState::WriteFailed) {
            platform::CopyFile(ws.workingCopy, content, /*failIfExists=*/false);
            contentResult = CheckXmlPart(content);
        }
    } else if (platform::IsRegularFile(content)) {
        contentResult = CheckXmlPart(content);  // packed as it was salvaged
    }
    DeleteWorkspaceFile(ws.workingCopy);
    if (salvaged) {
        CompletePackage(ws.folder, ws.workingCopy, contentResult, m_report);
        PackWorkspace(ws.folder, ws.rebuilt);
    } else {
        // An archive without entries opens nowhere: nothing is stored, and the log says why.
        m_report.NoteNothingFound();
    }
    AppendLog(kLogMakingDone);
    if (!m_report.Whole()) {
        AppendLog(m_report.LossesLine());
    }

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
    }

    ClearWorkspaceAt(temp);
    return stored;
}

}  // namespace engine
