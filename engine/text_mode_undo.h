// A document that went through a text-mode transfer (every LF byte became CR LF) has every
// member's data and most of its records out of place. Such a file is told by its line ends
// (no LF without a CR before it, among enough LF bytes to tell), and repaired from a copy
// with the added CRs taken out.
#pragma once

#include <string>

#include "engine/file64.h"

namespace engine {

// When the open document looks converted, puts in `file`'s place a copy of it with the CR
// before every LF removed, made in the temporary folder `temp` and unlinked at once, so that
// nothing of it is left behind. True when it did. A file with an LF alone is told after
// reading up to that LF, which in any real document comes within its first few blocks.
bool UndoTextModeTransfer(CFile64& file, const std::wstring& temp);

}  // namespace engine
