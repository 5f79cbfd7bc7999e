// The repair workspace: fixed names in a folder of one repair's own, T, where one document is
// taken apart and put together again.
//
//   T + "TempDirChily/"   the salvaged members, in their archive folder layout
//   T + "temp12temp.zip" the one-member archive of the member being salvaged
//   T + "temp12swe.odt"  the rebuilt document before it is stored
//   T + "content1.xml"   the working copy of the content part
//   T + "temp12crlf.odt" the document with a text-mode transfer's CRs taken out
//
// T is new for every engine: a private folder below the user's temporary folder that no other
// repair ever touches (platform::WorkFolder), so that repairs may run at once (two
// ordwyn-repair processes, or the desktop program beside one) without spoiling each other.
#pragma once

#include <string>

#include "platform/platform.h"

namespace engine {

// The user's private temporary folder, ending in the separator; empty when it cannot be
// determined or is not private. Evaluated afresh on every call. The folders of the repairs
// are made in it.
std::wstring GetTempFolder();

inline constexpr wchar_t kWorkspaceFolderName[] = L"TempDirChily";
inline constexpr wchar_t kSingleMemberArchiveName[] = L"temp12temp.zip";
inline constexpr wchar_t kRebuiltArchiveName[] = L"temp12swe.odt";
// The working copy of the content part lives beside the workspace folder, not in it: a
// package with a stream that its manifest does not list is refused as corrupt by office
// programs, and a salvaged member of the same name must never be mistaken for the copy.
inline constexpr wchar_t kWorkingCopyName[] = L"content1.xml";
// The copy of a document whose line ends a text-mode transfer changed, with the CRs it put in
// taken out; the salvage reads it instead of the document.
inline constexpr wchar_t kTextModeCopyName[] = L"temp12crlf.odt";

// The line the log shows, instead of the document's steps, when no workspace could be had.
inline constexpr wchar_t kLogTempFolderFail[] = L"Preparing temporary folder Fail.. : ";

// The workspace's paths below a folder T (which ends in the separator).
struct Workspace {
    std::wstring root;          // T
    std::wstring folder;        // T + "TempDirChily/"
    std::wstring singleMember;  // T + "temp12temp.zip"
    std::wstring rebuilt;       // T + "temp12swe.odt"
    std::wstring workingCopy;   // T + "content1.xml"
    std::wstring textModeCopy;  // T + "temp12crlf.odt"

    Workspace() = default;
    explicit Workspace(const std::wstring& temp);
};

// True when nothing of the workspace exists.
bool WorkspaceIsClear(const Workspace& ws);

// Deletes the workspace below T, read-only files included. Nothing is deleted while any of
// its files is in use (cannot be opened exclusively). An empty T names no workspace.
void ClearWorkspace(const std::wstring& temp);

// The workspace of one repair, in a new private folder that lives as long as this object.
class CRunWorkspace {
public:
    // Makes the folder.
    CRunWorkspace();
    CRunWorkspace(const CRunWorkspace&) = delete;
    CRunWorkspace& operator=(const CRunWorkspace&) = delete;

    bool IsReady() const { return m_folder.IsOpen(); }
    // Empty paths when not ready.
    const Workspace& Paths() const { return m_paths; }
    // Deletes what the pipeline made in the folder; the folder stays.
    void Clear() const;
    // Why there is no workspace: "Preparing temporary folder Fail.. : " and the reason, and
    // the machine's fault when it was one (None when no private folder could be had).
    std::wstring ProblemLine() const;
    platform::MachineFault Fault() const { return m_folder.fault(); }

private:
    platform::WorkFolder m_folder;
    Workspace m_paths;
};

}  // namespace engine
