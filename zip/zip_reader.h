// Reads members out of a ZIP archive into files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "zip/zip_result.h"

namespace zip {

struct ZipItemInfo {
    std::int32_t index = -1;
    std::wstring name;             // from the ANSI code page; separators as stored
    std::uint32_t attributes = 0;  // Windows attribute bits mapped from the external ones
    platform::FileTime accessTime = 0;
    platform::FileTime creationTime = 0;
    platform::FileTime modificationTime = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};

class ZipReader {
public:
    ZipReader();
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    ZipResult Open(const std::wstring& path);
    ZipResult GetItemInfo(int index, ZipItemInfo& info);
    ZipResult ExtractItem(int index, const std::wstring& outputPath);
    void Close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zip
