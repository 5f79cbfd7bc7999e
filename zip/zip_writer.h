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
    // name: the member's path inside the archive, '\' or '/' between folders.
    ZipResult AddFile(const std::wstring& name, const std::wstring& sourcePath);
    ZipResult Close();

private:
    friend struct ZipWriterTesting;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zip
