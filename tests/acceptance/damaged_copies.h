// Damaged copies of an intact document, made the same way for every run that repairs them:
// the acceptance test with LibreOffice, and the comparison of the Windows build with this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"

namespace acceptance {

using testsupport::Bytes;

// Where a member lies in an undamaged archive, from its central record.
struct Span {
    std::size_t header = 0;
    std::size_t data = 0;
    std::size_t packed = 0;
    std::uint16_t method = 0;
};

Span FindMember(const Bytes& archive, const std::string& name);

// Raw inflate of as much as the bytes give, stopping quietly where they break off.
std::string InflatePrefix(const std::uint8_t* data, std::size_t size);

struct Damaged {
    std::string label;
    Bytes bytes;
    // How much of the content part the damaged file still holds, inflated; npos: all of it.
    std::size_t contentKept = std::string::npos;
    // Every member's bytes are still in place: the repaired document holds every member of
    // the original byte for byte, and its log tells of no loss.
    bool whole = false;
    // What the log's losses line must name.
    std::string lossNamed;
    // A damaged spot in the content part that the repair steps over: every paragraph must
    // come back but the one it hit.
    std::size_t spoiled = std::string::npos;
};

// The inflated length of the content part that survives when the bytes from `at` on are lost.
std::size_t ContentBefore(const Bytes& original, const Span& content, std::size_t at);

// Damaged copies of an intact document.
std::vector<Damaged> DamagedCopies(const Bytes& original);

// The document (a file) with its content part stored, a fault put in it: one 0xFF byte in the
// text of an early paragraph, stepped over as the rest is sound, and the part's first '<'
// flipped to '=', a single bit that the part's CRC-32 pins down.
std::vector<Damaged> StoredContentFaults(const std::wstring& document);

}  // namespace acceptance
