// Result codes of the ZIP reader and writer. Ok is success; every other value names what
// went wrong, so callers can tell "this member is bad" from "stop".
#pragma once

namespace zip {

enum class ZipResult : int {
    Ok = 0,
    // Reader-internal statuses; Open hands IoError and BadArchive to its caller.
    IoError = -1,
    EndOfList = -100,
    BadParameter = -102,
    BadArchive = -103,
    OutOfMemory = -104,
    CrcMismatch = -105,
    // Results of the public operations.
    CannotOpen = 0x200,
    WriteFailed = 0x400,
    Corrupt = 0x700,
    ReadFailed = 0x800,
    BadArgument = 0x10000,
    Closed = 0x50000,
};

}  // namespace zip
