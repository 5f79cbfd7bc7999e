// Finding the members of a damaged document by their signatures alone.
//
// No directory structure of the damaged archive is trusted. The file is read as plain bytes
// in 64 KiB blocks at absolute offsets, and every local file header and data descriptor is
// found by its 4-byte signature; central records and end records are noted too, as evidence
// (see central_evidence.h). A member's local header is then read where its signature was
// found.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/file64.h"
#include "zip/zip_format.h"

namespace engine {

// The parsed 30-byte fixed part of a ZIP local file header.
using LocalHeaderInfo = zip::LocalHeader;

// The longest member name a local header may give for its member to be read.
inline constexpr std::uint16_t kMaxNameLength = 260;

// Called for each signature the scan finds: its value (zip::kLocalHeaderSig, kDescriptorSig,
// kCentralRecordSig or kEndRecordSig) and the offset of its first byte.
using SignatureFound = std::function<void(std::uint32_t signature, std::int64_t offset)>;

// Reads the whole file in 64 KiB blocks at offsets 0, 65536, 131072 and so on, and reports
// every signature in file order. In a block of L bytes every position j < L - 4 is looked
// at: a local header or descriptor signature that begins in the last four bytes of a block,
// or straddles two blocks, is not found. Central records and end records are looked for
// across those seams as well, since one missed there could cost a member whose local header
// is gone. Of a block that reads short only what came back is looked at, and the next block
// still begins where it would have.
void ScanFile(CFile64& file, const SignatureFound& found);

// Searches a block for a local file header or data descriptor signature (the stop
// signatures) from position start on; the last four positions are not examined. On success
// cuts length to the signature's position.
bool FindNextSignature(const std::uint8_t* block, std::uint32_t& length, std::uint32_t start);

// Reads the local header at headerOffset: its fixed part, the member name (up to 260 bytes,
// ending early at a zero byte, from the ANSI code page) and the offset of the member's data.
// False when the member is to be skipped: fewer than 32 bytes of the file lie at and after
// the offset, or the name is longer than 260 bytes.
//
// A function of the file rather than of the engine: the salvage's evidence reads local
// headers as well as the pipeline.
bool ReadLocalHeader(CFile64& file, std::int64_t headerOffset, LocalHeaderInfo& info,
                     std::wstring& name, std::int64_t& dataOffset);

}  // namespace engine
