// The repair workspace: fixed names below the user's private temporary folder T, where one
// document at a time is taken apart and put together again.
//
//   T + "TempDirChily/"   the salvaged members, in their archive folder layout
//   T + "temp12temp.zip" the one-member archive of the member being salvaged
//   T + "temp12swe.odt"  the rebuilt document before it is stored
//   T + "content1.xml"   the working copy of the content part
//
// Because the names are fixed, one user can run one repair at a time.
#pragma once

#include <string>

namespace engine {

// The user's private temporary folder, ending in the separator; empty when it cannot be
// determined or is not private. Evaluated afresh on every call: every workspace path is
// built from it.
std::wstring GetTempFolder();

inline constexpr wchar_t kWorkspaceFolderName[] = L"TempDirChily";
inline constexpr wchar_t kSingleMemberArchiveName[] = L"temp12temp.zip";
inline constexpr wchar_t kRebuiltArchiveName[] = L"temp12swe.odt";
// The working copy of the content part lives beside the workspace folder, not in it: a
// package with a stream that its manifest does not list is refused as corrupt by office
// programs, and a salvaged member of the same name must never be mistaken for the copy.
inline constexpr wchar_t kWorkingCopyName[] = L"content1.xml";

// The workspace's paths below a temporary folder (which ends in the separator).
struct Workspace {
    std::wstring folder;        // T + "TempDirChily/"
    std::wstring singleMember;  // T + "temp12temp.zip"
    std::wstring rebuilt;       // T + "temp12swe.odt"
    std::wstring workingCopy;   // T + "content1.xml"

    explicit Workspace(const std::wstring& temp);
};

// True when the path names one of the workspace's own files or lies in its folder: such a
// source would be deleted by the clearing that every document starts and ends with.
bool NamesWorkspace(const std::wstring& path, const std::wstring& temp);

// True when nothing of the workspace exists.
bool WorkspaceIsClear(const Workspace& ws);

// Deletes the workspace below the temporary folder, read-only files included. Nothing is
// deleted while any of its files is in use (cannot be opened exclusively): one of them may be
// the document being repaired. An empty temporary folder names no workspace.
void ClearWorkspace(const std::wstring& temp);

}  // namespace engine
