// Finding the members of a damaged document by their signatures alone.
//
// No directory structure of the damaged archive is trusted. The file is read as plain bytes
// in 64 KiB blocks at absolute offsets, and every local file header and data descriptor is
// found by its 4-byte signature; central records and end records are noted too, as evidence
// (see central_evidence.h). A member's local header is then read where its signature was
// found.
#pragma once

#include <cstddef>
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

// What the scan keeps is bounded, whatever the file holds: 8 bytes per signature found, for
// at most kMaxSignatures signatures in all and kMaxCentralRecords central records (each of
// which the salvage reads and may keep as evidence). A document has a few thousand at most;
// a file made of signatures alone ends the scan at the bound, and the losses line says how
// far the file was searched.
inline constexpr std::size_t kMaxSignatures = std::size_t{1} << 20;
inline constexpr std::size_t kMaxCentralRecords = std::size_t{1} << 16;

// Called for each signature the scan finds: its value (zip::kLocalHeaderSig, kDescriptorSig,
// kCentralRecordSig or kEndRecordSig) and the offset of its first byte. False ends the scan
// there.
using SignatureFound = std::function<bool(std::uint32_t signature, std::int64_t offset)>;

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

// For a header that ReadLocalHeader skipped: the name of a member whose header looks like a
// real one (a method the salvage knows, a version and flags that writers use, the whole name
// there) but whose name is longer than kMaxNameLength. False for anything else, such as a
// chance signature in other data.
bool ReadOverlongName(CFile64& file, std::int64_t headerOffset, std::wstring& name);

}  // namespace engine
