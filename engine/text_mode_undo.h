// A document that went through a text-mode transfer (every LF byte became CR LF) has every
// member's data and most of its records out of place. Such a file is told by its line ends
// (no LF without a CR before it, among enough LF bytes to tell), and repaired from a copy
// with the added CRs taken out.
#pragma once

#include <string>

#include "engine/file64.h"
#include "platform/platform.h"

namespace engine {

// When the open document looks converted, writes a copy of it with the CR before every LF
// removed at `copyPath` (in the repair's own folder) and puts the copy in `file`'s place; the
// document's own handle goes to `original`, so that the document stays held (and its
// permissions can still be read) while the copy is repaired. The copy's name is deleted at
// once where the system lets an open file go (POSIX); elsewhere it stays until the copy is
// closed, and the caller deletes it then. True when it did. A file with an LF alone is told
// after reading up to that LF, which in any real document comes within its first few blocks.
bool UndoTextModeTransfer(CFile64& file, const std::wstring& copyPath, platform::File& original);

}  // namespace engine
