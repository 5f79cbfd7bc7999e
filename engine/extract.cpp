// Extraction of the salvaged members into the workspace folder.
//
// Every local file header found in the damaged document is taken as a member, in file
// order. A deflated member goes through a one-member archive and the ZIP reader; any other
// member is copied byte for byte up to the next signature, whatever its header's sizes say.
//
// Member names come from a damaged (or hostile) file. A name is turned into a path only when
// that path stays inside the workspace folder and fits the file system's limits; any other
// member is skipped, and nothing is ever written outside the workspace.
#include <vector>

#include "engine/repair_engine.h"
#include "zip/zip_reader.h"

namespace engine {

namespace {

// Limits of the file system here: one name component, and a whole path.
constexpr std::size_t kMaxComponentBytes = 255;
constexpr std::size_t kMaxPathBytes = 4095;

bool IsMemberSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

bool IsAsciiLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// The member's path below the workspace folder (which ends in the separator), with both '/'
// and '\' taken as folder separators. False when the name is empty, leads out of the
// workspace (an absolute name, a drive prefix such as "C:", a ".." component), holds a zero
// character, or gives a component or a path longer than the file system allows.
bool MemberTargetPath(const std::wstring& workspace, const std::wstring& name,
                      std::wstring& target) {
    if (name.empty() || IsMemberSeparator(name[0])) {
        return false;
    }
    if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == L':') {
        return false;
    }
    std::wstring relative;
    relative.reserve(name.size());
    std::size_t componentStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsMemberSeparator(name[i])) {
            if (name[i] == L'\0') {
                return false;
            }
            relative += name[i];
            continue;
        }
        const std::wstring component = name.substr(componentStart, i - componentStart);
        if (component == L"..") {
            return false;
        }
        if (platform::ToNative(component).size() > kMaxComponentBytes) {
            return false;
        }
        if (i < name.size()) {
            relative += platform::kSep;
        }
        componentStart = i + 1;
    }
    target = platform::WithTrailingSep(workspace) + relative;
    return platform::ToNative(target).size() <= kMaxPathBytes;
}

// Removes what a failed write left behind, so that a half-written member is not packed.
void DiscardPartialFile(const std::wstring& path) {
    platform::SetNormal(path);
    platform::DeleteFile(path);
}

}  // namespace

void CRepairEngine::CreateFoldersForPath(const std::wstring& filePath) {
    const std::size_t last = filePath.rfind(platform::kSep);
    const std::wstring folder =
        last == std::wstring::npos ? std::wstring() : filePath.substr(0, last);
    CDirectoryManager::CreateDirectoryPath(folder);
}

bool CRepairEngine::ExtractFileContent() {
    ScanSignatures();
    const std::wstring tempFolder = GetTempFolder();
    // Without a private temporary folder there is nowhere safe to extract to; never fall
    // back on a path relative to the current directory.
    if (tempFolder.empty()) {
        return true;
    }
    const std::wstring workspace = tempFolder + kWorkspaceFolderName + platform::kSep;
    for (const std::int64_t headerOffset : m_localHeaderOffsets) {
        ExtractMember(workspace, headerOffset);
    }
    return true;
}

void CRepairEngine::ExtractMember(const std::wstring& workspace, std::int64_t headerOffset) {
    LocalHeaderInfo info;
    std::wstring name;
    std::int64_t dataOffset = 0;
    if (!ReadLocalHeader(headerOffset, info, name, dataOffset)) {
        return;
    }
    if (info.method == 8) {
        ExtractDeflatedMember(info, name, dataOffset, workspace);
    } else {
        CopyStoredMember(name, dataOffset, workspace);
    }
}

bool CRepairEngine::CopyStoredMember(const std::wstring& name, std::int64_t dataOffset,
                                     const std::wstring& workspace) {
    std::wstring target;
    if (!MemberTargetPath(workspace, name, target)) {
        return false;
    }
    CreateFoldersForPath(target);
    if (dataOffset < 0) {
        return false;
    }
    platform::File out = platform::File::Create(target, /*readWrite=*/true);
    if (!out.IsOpen()) {
        return false;
    }
    const std::int64_t size = m_file.GetLength();
    std::vector<std::uint8_t> block(kBlockSize);
    for (std::int64_t position = dataOffset; position < size;) {
        const auto want =
            static_cast<std::uint32_t>(std::min<std::int64_t>(kBlockSize, size - position));
        m_file.Seek(position);
        std::uint32_t length = m_file.Read(block.data(), want);
        if (length == 0) {
            break;
        }
        const bool found = FindNextSignature(block.data(), length, 0);
        if (!out.Write(block.data(), length)) {
            out.Close();
            DiscardPartialFile(target);
            return false;
        }
        if (found) {
            break;
        }
        position += length;
    }
    out.Close();
    return true;
}

bool CRepairEngine::ExtractDeflatedMember(const LocalHeaderInfo& info, const std::wstring& name,
                                          std::int64_t dataOffset, const std::wstring& workspace) {
    std::wstring target;
    if (!MemberTargetPath(workspace, name, target)) {
        return false;
    }
    CreateFoldersForPath(target);
    if (!BuildSingleMemberArchive(info, name, dataOffset)) {
        return false;
    }
    // The reader throws nothing itself; the guard keeps an allocation failure inside it
    // from ending the whole run.
    try {
        zip::ZipReader reader;
        if (reader.Open(GetTempFolder() + kSingleMemberArchiveName) != zip::ZipResult::Ok) {
            return true;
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
                // member behind. Other results leave the output as the reader made it: a
                // broken deflate stream still yields what it produced.
                if (reader.ExtractItem(0, output) == zip::ZipResult::WriteFailed) {
                    DiscardPartialFile(output);
                }
            }
        }
        reader.Close();
    } catch (...) {
    }
    return true;
}

}  // namespace engine
