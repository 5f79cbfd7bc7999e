/*
 * Counts line ends, removes the CR that a text-mode transfer put before each LF, and puts back up
 * to two CRs that such removal took from stored data, locating them by CRC-32. LineEndCounter and
 * CrLfRemover keep one byte of state between pieces, so a CR ending one piece is paired with an LF
 * starting the next. FitCrLfExcess uses the counter to test whether a member's extra length can be
 * explained by added CRs. RestoreStoredCrs builds CRC-32 values per LF-bounded piece once and
 * joins them, so each candidate placement is checked without rehashing the data.
 */
#include "deflate/text_mode.h"

#include "deflate/crc32_math.h"

namespace flate {
namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
// Below this many LF bytes a file without a lone LF proves nothing.
constexpr std::uint64_t kEnoughLf = 4;

}  // namespace

void LineEndCounter::Feed(std::span<const std::uint8_t> piece) {
    for (const std::uint8_t b : piece) {
        if (b == kLf) {
            ++counts_.lf;
            // lastWasCr_ carries over from the previous piece, so a CR at the end of one piece and
            // an LF at the start of the next count as a CR LF pair.
            if (lastWasCr_) {
                ++counts_.crlf;
            } else {
                ++counts_.loneLf;
            }
        }
        lastWasCr_ = b == kCr;
    }
}

bool LooksTextModeConverted(const LineEnds& counts) {
    // Three LFs, all after a CR, still give false.
    return counts.lf >= kEnoughLf && counts.loneLf == 0;
}

void CrLfRemover::Feed(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t b : piece) {
        // A CR CR LF input comes out as CR LF: the first CR is written when the second arrives,
        // and the second is dropped at the LF.
        if (heldCr_) {
            heldCr_ = false;
            if (b == kLf) {
                ++removed_;  // the CR the transfer added
            } else {
                out.push_back(kCr);
            }
        }
        if (b == kCr) {
            heldCr_ = true;
        } else {
            out.push_back(b);
        }
    }
}

void CrLfRemover::Finish(std::vector<std::uint8_t>& out) {
    // A CR with nothing after it is original data and is kept.
    if (heldCr_) {
        out.push_back(kCr);
        heldCr_ = false;
    }
}

std::vector<std::uint8_t> RemoveCrBeforeLf(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out;
    // The output is never longer than the input, so one reservation is enough.
    out.reserve(bytes.size());
    CrLfRemover remover;
    remover.Feed(bytes, out);
    remover.Finish(out);
    return out;
}

CrLfExcess FitCrLfExcess(std::span<const std::uint8_t> found, std::uint64_t recordedSize) {
    CrLfExcess fit;
    LineEndCounter counter;
    counter.Feed(found);
    const LineEnds& c = counter.Counts();
    // If there is a single lone LF, or the data is not longer than recorded, this returns fits
    // false and added 0.
    if (found.size() <= recordedSize || c.loneLf != 0) {
        return fit;
    }
    // For example, 1010 bytes found against 1000 recorded, with 25 CR LF pairs, gives added 10 and
    // genuine 15.
    fit.added = found.size() - recordedSize;
    // More bytes over than CR LF pairs cannot all be added CRs.
    if (fit.added > c.crlf) {
        fit.added = 0;
        return fit;
    }
    fit.fits = true;
    fit.genuine = c.crlf - fit.added;
    return fit;
}

bool RestoreStoredCrs(std::vector<std::uint8_t>& data, std::uint32_t crc, unsigned count,
                      Budget& budget, std::vector<std::uint64_t>* at) {
    if (count == 0 || count > 2) {
        return false;
    }
    std::vector<std::uint64_t> lfs;
    for (std::uint64_t i = 0; i < data.size(); ++i) {
        if (data[i] == kLf) {
            lfs.push_back(i);
        }
    }
    const std::uint64_t n = data.size();
    const std::uint8_t cr[1] = {kCr};
    // prefix[i]: checksum of data before lfs[i]; piece[i]: of lfs[i] up to the next LF (or
    // the end); suffix[i]: of lfs[i] to the end.
    const std::size_t m = lfs.size();
    std::vector<std::uint32_t> prefix(m), piece(m), suffix(m);
    std::uint32_t running = crc::Crc32({});
    std::uint64_t from = 0;
    for (std::size_t i = 0; i < m; ++i) {
        running = crc::Crc32(running, std::span(data).subspan(from, lfs[i] - from));
        prefix[i] = running;
        from = lfs[i];
        // The last piece runs to the end of the data.
        const std::uint64_t end = i + 1 < m ? lfs[i + 1] : n;
        piece[i] = crc::Crc32(std::span(data).subspan(lfs[i], end - lfs[i]));
    }
    for (std::size_t i = m; i-- > 0;) {
        const std::uint64_t end = i + 1 < m ? lfs[i + 1] : n;
        // Each suffix is this piece joined to the suffix after it, whose length is n - end.
        suffix[i] = i + 1 < m ? crc::Combine(piece[i], suffix[i + 1], n - end) : piece[i];
    }
    std::vector<std::uint64_t> fit;
    int fits = 0;
    for (std::size_t i = 0; i < m; ++i) {
        // The budget is checked once every 64 LFs. Running out returns false and leaves the data
        // unchanged.
        if ((i & 63) == 0 && budget.Spent()) {
            return false;
        }
        const std::uint32_t head = crc::Crc32(prefix[i], cr);  // data before LF i, then a CR
        if (count == 1) {
            if (crc::Combine(head, suffix[i], n - lfs[i]) == crc) {
                ++fits;
                fit = {lfs[i]};
            }
            continue;
        }
        // Two CRs: the second before a later LF j.
        std::uint32_t between = head;  // head, then data from LF i up to LF j
        // This is quadratic in the number of LFs. Each step extends `between` by one whole piece
        // instead of hashing bytes again.
        for (std::size_t j = i + 1; j < m; ++j) {
            between = crc::Combine(between, piece[j - 1], lfs[j] - lfs[j - 1]);
            const std::uint32_t both = crc::Crc32(between, cr);
            if (crc::Combine(both, suffix[j], n - lfs[j]) == crc) {
                ++fits;
                fit = {lfs[i], lfs[j]};
            }
        }
    }
    // No fit, or more than one, leaves the data as it was.
    if (fits != 1) {
        return false;
    }
    // Insert from the back so the earlier offset stays valid; report offsets after insertion.
    for (std::size_t k = fit.size(); k-- > 0;) {
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(fit[k]), kCr);
    }
    if (at != nullptr) {
        at->clear();
        for (std::size_t k = 0; k < fit.size(); ++k) {
            // Each earlier insertion shifts later offsets by one. So fits at 10 and 50 are
            // reported as 10 and 51.
            at->push_back(fit[k] + k);
        }
    }
    return true;
}

}  // namespace flate
