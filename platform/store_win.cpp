// Putting a finished file into place on Windows, whole or not at all: MoveFileExW without
// MOVEFILE_REPLACE_EXISTING never replaces what stands at the name, and a copy to another
// disk is written under a hidden temporary name beside the target, then renamed the same way.
// The temporary copy is deleted when the copy fails and when the program is ended during it.
#include <memory>
#include <random>
#include <string>

#include "platform/fault_injection.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace platform {

namespace {

constexpr DWORD kChunk = 1 << 16;

bool NameTakenError(DWORD error) {
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Six letters and digits of chance, for a temporary name no one can guess ahead.
std::wstring RandomSuffix() {
    static constexpr wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::wstring out;
    for (int i = 0; i < 6; ++i) {
        out += kChars[random() % (sizeof kChars / sizeof kChars[0] - 1)];
    }
    return out;
}

bool WriteAll(HANDLE out, const char* data, std::size_t n) {
    while (n > 0) {
        DWORD done = 0;
        if (!WriteFile(out, data, static_cast<DWORD>(n), &done, nullptr) || done == 0) {
            detail::RecordLastError();
            return false;
        }
        data += done;
        n -= done;
    }
    return true;
}

bool CopyContent(HANDLE in, HANDLE out) {
    auto buffer = std::make_unique<char[]>(kChunk);
    while (true) {
        DWORD got = 0;
        if (!ReadFile(in, buffer.get(), kChunk, &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        std::size_t allowed = got;
        const bool fails = fault::detail::Armed() && !fault::detail::BeforeWrite(got, allowed);
        if (!WriteAll(out, buffer.get(), allowed) || fails) {
            return false;
        }
    }
}

void DeleteTemporary(const std::wstring& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
}

StoreResult CopyThenRename(const std::wstring& from, const std::wstring& to, bool readOnly) {
    const HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        return StoreResult::Failed;
    }
    const std::size_t cut = to.find_last_of(L"\\/");
    const std::wstring folder = cut == std::wstring::npos ? std::wstring() : to.substr(0, cut + 1);
    const std::wstring name = cut == std::wstring::npos ? to : to.substr(cut + 1);
    std::wstring temp;
    HANDLE out = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && out == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder + L"." + name + L".part-" + RandomSuffix();
        // Shared for deleting only, so that the console handler can delete it while it is
        // being written.
        out = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (out != INVALID_HANDLE_VALUE) {
            detail::SetPartialCopy(temp);
        } else if (!NameTakenError(GetLastError())) {
            break;
        }
    }
    if (out == INVALID_HANDLE_VALUE) {
        detail::RecordLastError();
        CloseHandle(in);
        return StoreResult::Failed;
    }
    bool ok = CopyContent(in, out);
    if (!CloseHandle(out) && ok) {
        detail::RecordLastError();  // a network disk may tell of a full disk only now
        ok = false;
    }
    CloseHandle(in);
    // The hidden mark goes before the name is given: the stored file is seen as any other.
    if (ok && !SetFileAttributesW(temp.c_str(),
                                  readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL)) {
        ok = false;
    }
    StoreResult result = StoreResult::Failed;
    if (ok) {
        if (MoveFileExW(temp.c_str(), to.c_str(), 0)) {
            result = StoreResult::Stored;
        } else if (NameTakenError(GetLastError())) {
            result = StoreResult::NameTaken;
        } else {
            detail::RecordLastError();
        }
    }
    if (result != StoreResult::Stored) {
        DeleteTemporary(temp);
    }
    detail::SetPartialCopy({});
    if (result == StoreResult::Stored) {
        DeleteTemporary(from);
    }
    return result;
}

}  // namespace

bool RenameNoReplace(const std::wstring& from, const std::wstring& to) {
    if (from.empty() || to.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) {
        detail::RecordLastError();
        return false;
    }
    return true;
}

StoreResult StoreNewFile(const std::wstring& from, const std::wstring& to,
                         const File& permissionsOf) {
    if (from.empty() || to.empty()) {
        return StoreResult::Failed;
    }
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return StoreResult::Failed;
    }
    // Read-only when the finished file or the document it came from is.
    File::Info info;
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ||
                          (permissionsOf.GetInfo(info) && (info.permissions & 0222) == 0);

    if (fault::detail::Armed() && !fault::detail::BeforeCreate(to)) {
        return StoreResult::Failed;
    }
    if (!(fault::detail::Armed() && fault::detail::StoreMustCopy())) {
        DWORD wanted = (attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL)) |
                       (readOnly ? FILE_ATTRIBUTE_READONLY : 0);
        if (wanted == 0) {
            wanted = FILE_ATTRIBUTE_NORMAL;
        }
        if (!SetFileAttributesW(from.c_str(), wanted)) {
            return StoreResult::Failed;
        }
        if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
            return StoreResult::Stored;
        }
        const DWORD error = GetLastError();
        if (NameTakenError(error)) {
            return StoreResult::NameTaken;
        }
        if (error != ERROR_NOT_SAME_DEVICE) {
            detail::RecordLastError();
            return StoreResult::Failed;
        }
    }
    return CopyThenRename(from, to, readOnly);
}

}  // namespace platform
