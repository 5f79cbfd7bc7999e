// Writes new ZIP archives from files on disk.
#pragma once

#include <memory>
#include <string>

#include "zip/zip_result.h"

namespace zip {

class ZipWriter {
public:
    ZipWriter();
    ~ZipWriter();  // closes the archive if still open
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    ZipResult Create(const std::wstring& path);
    // name: the member's path inside the archive, '\' or '/' between folders. A member named
    // "mimetype" that is the archive's first is stored without extra field: an OpenDocument
    // package tells its type in its first bytes that way.
    ZipResult AddFile(const std::wstring& name, const std::wstring& sourcePath);
    // The same, always stored: data that must stay as it is in the archive (an encrypted
    // part of a document, which office programs read only from a stored member).
    ZipResult AddStoredFile(const std::wstring& name, const std::wstring& sourcePath);
    // A folder entry (no data) named `name`, which ends in '/' (added when missing).
    ZipResult AddFolder(const std::wstring& name);
    ZipResult Close();

private:
    ZipResult AddMember(const std::wstring& name, const std::wstring& sourcePath,
                        bool storedAlways);

    friend struct ZipWriterTesting;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zip
