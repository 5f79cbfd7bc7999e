/*
 * Maps each ZipResult to its enumerator name and has gtest print results as that name together
 * with their number.
 */
#include "tests/support/zip_result_name.h"

#include <ostream>

namespace testsupport {

const char* ZipResultName(zip::ZipResult r) {
    using zip::ZipResult;
    // With no default case, a value not listed here reaches the "unknown" return below.
    switch (r) {
        case ZipResult::Ok:
            return "Ok";
        case ZipResult::IoError:
            return "IoError";
        case ZipResult::EndOfList:
            return "EndOfList";
        case ZipResult::BadParameter:
            return "BadParameter";
        case ZipResult::BadArchive:
            return "BadArchive";
        case ZipResult::OutOfMemory:
            return "OutOfMemory";
        case ZipResult::CrcMismatch:
            return "CrcMismatch";
        case ZipResult::CannotOpen:
            return "CannotOpen";
        case ZipResult::WriteFailed:
            return "WriteFailed";
        case ZipResult::Corrupt:
            return "Corrupt";
        case ZipResult::ReadFailed:
            return "ReadFailed";
        case ZipResult::BadArgument:
            return "BadArgument";
        case ZipResult::Closed:
            return "Closed";
    }
    return "unknown";
}

}  // namespace testsupport

namespace zip {

// Defined in namespace zip so that gtest finds it by argument-dependent lookup for zip::ZipResult.
// It prints the name and then the numeric value in parentheses, so even an unknown value shows its
// number.
void PrintTo(ZipResult r, std::ostream* os) {
    *os << testsupport::ZipResultName(r) << " (" << static_cast<int>(r) << ")";
}

}  // namespace zip
