// Undoing small edits to a deflate stream whose CRC-32 and size are recorded: flipped bits,
// and CR bytes a text-mode transfer took away.
//
// One wrong bit throws the decoder out of step or changes what it copies; it shows itself
// (see damage.h) a little after the bit. The search tries each candidate edit near that sign,
// nearest first: it applies the edit, resumes decoding from the last symbol before it (the
// output so far as the window), and keeps the candidate only if the decode runs cleanly well
// past the old sign. A survivor decodes to the end; it is the answer when the whole output
// then has the recorded CRC-32 and size, and a step forward when the next sign lies further
// on (the search then goes on from there, up to a number of edits). A flip that leaves the
// decode in step and only changes bytes shows no sign: it is found from the CRC-32 alone
// (FindSilentFlip). Nothing is accepted without the recorded CRC-32 and size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "deflate/budget.h"
#include "deflate/damage.h"

namespace flate {

struct Edit {
    enum class Kind : std::uint8_t { FlipBit, InsertByte };
    Kind kind = Kind::FlipBit;
    std::uint64_t at = 0;   // FlipBit: bit index; InsertByte: byte index the byte goes before
    std::uint8_t byte = 0;  // InsertByte: the byte
};

struct EditSearchOptions {
    Edit::Kind kind = Edit::Kind::FlipBit;
    unsigned maxEdits = 3;
    unsigned rules = kAllRules;
    // Flips are looked for from a little after the sign back to this many bits before it;
    // inserted bytes before LF bytes in the same stretch.
    std::uint64_t windowBits = 8192;
    // How far past the old sign a candidate must decode cleanly.
    std::uint64_t screenBits = 2048;
    std::uint64_t maxOutput = std::uint64_t{1} << 28;
    // Where the caller saw the output go wrong (an XML error), for the first sign.
    std::optional<std::uint64_t> callerOffset;
    // Candidates explored further per sign when they only move the sign on.
    unsigned branches = 3;
};

struct EditSearchResult {
    bool repaired = false;
    std::vector<Edit> edits;  // in the order they were found; positions as applied
    Output out;               // the repaired output, when repaired
    bool budgetSpent = false;
    std::uint64_t candidates = 0;  // candidate edits decoded
};

// Searches `input` for up to options.maxEdits edits of options.kind after which it decodes to
// exactly `size` bytes with checksum `crc`. On success `input` holds the repaired stream;
// otherwise it is left as it was.
EditSearchResult SearchEdits(std::vector<std::uint8_t>& input, std::uint32_t crc,
                             std::uint64_t size, const EditSearchOptions& options, Budget& budget);

// The single bit whose flip keeps every symbol's length (a literal code turned into another
// of the same length, a distance code or extra bit turned into another distance, a bit of
// stored data) and turns the trace's output into one with checksum `crc`. Nothing when no
// bit, or more than one, does. The trace must have decoded the input to its end.
std::optional<std::uint64_t> FindSilentFlip(std::span<const std::uint8_t> input, const Trace& trace,
                                            std::uint32_t crc);

// Stored data: the one flipped bit the checksum names, flipped back. False (data untouched)
// when no single bit explains the difference.
bool RepairStoredFlip(std::vector<std::uint8_t>& data, std::uint32_t crc, std::uint64_t* bit);

}  // namespace flate
