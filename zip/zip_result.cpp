/*
 * Maps each ZipResult to its enumerator's name as a static string, so callers can print or log a
 * result.
 */
#include "zip/zip_result.h"

namespace zip {

// The returned pointer is a string literal that lives for the whole program and must not be freed.
const char* ZipResultName(ZipResult r) {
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
    // Reached by an int cast to ZipResult that matches no listed enumerator.
    return "unknown";
}

}  // namespace zip
