// Undoing a text-mode transfer: a file sent as text had every LF byte turned into CR LF.
//
// Two kinds of transfer are met. Most (FTP's ASCII mode, for one) add a CR before every LF,
// so a CR LF of the original arrives as CR CR LF; removing the CR before every LF restores the
// file exactly. Others (unix2dos and the like) leave an LF alone when a CR already precedes
// it; removing the CR before every LF then also removes the CRs of those genuine CR LF pairs,
// and which pairs they were is settled member by member: their number follows from the
// member's recorded compressed size, their places from the member's CRC-32 (RestoreCrs).
//
// The evidence that a file went through such a transfer: every LF byte in it follows a CR
// (in binary data about one LF in 256 would follow a CR by chance), and the members' data
// runs longer than their recorded compressed sizes by no more than their CR LF pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "deflate/budget.h"

namespace flate {

struct LineEnds {
    std::uint64_t lf = 0;      // LF bytes
    std::uint64_t crlf = 0;    // LF bytes that follow a CR
    std::uint64_t loneLf = 0;  // LF bytes that do not
};

// Counts the line ends of a file fed in pieces of any size, in order.
class LineEndCounter {
public:
    void Feed(std::span<const std::uint8_t> piece);
    const LineEnds& Counts() const { return counts_; }

private:
    LineEnds counts_;
    bool lastWasCr_ = false;
};

// True when the counts are those of a file that went through a text-mode transfer: LF bytes
// enough to tell, and none of them alone.
bool LooksTextModeConverted(const LineEnds& counts);

// Removes the CR before every LF of a file fed in pieces, in order. A CR at the end of a
// piece is held back until the next piece (or Finish) shows what follows it.
class CrLfRemover {
public:
    void Feed(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& out);
    void Finish(std::vector<std::uint8_t>& out);
    std::uint64_t Removed() const { return removed_; }

private:
    bool heldCr_ = false;
    std::uint64_t removed_ = 0;
};

// The whole of a span with the CR before every LF removed.
std::vector<std::uint8_t> RemoveCrBeforeLf(std::span<const std::uint8_t> bytes);

// How a member's data as found compares with its recorded compressed size.
struct CrLfExcess {
    bool fits = false;          // found runs longer by at most its CR LF pairs, with no lone LF
    std::uint64_t added = 0;    // CR bytes the transfer added: found - recorded
    std::uint64_t genuine = 0;  // CR LF pairs that were there before: pairs - added
};
CrLfExcess FitCrLfExcess(std::span<const std::uint8_t> found, std::uint64_t recordedSize);

// Stored data that lost `count` CR bytes before some of its LF bytes: puts them back where
// the data then has checksum `crc`. Positions are tried in every combination, so this is
// for small counts (up to 2; more is refused). True when exactly one combination fits; the
// data is then repaired and `at` lists where the CRs went (offsets in the repaired data).
bool RestoreStoredCrs(std::vector<std::uint8_t>& data, std::uint32_t crc, unsigned count,
                      Budget& budget, std::vector<std::uint64_t>* at = nullptr);

}  // namespace flate
