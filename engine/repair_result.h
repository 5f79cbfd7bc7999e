// What became of one listed document: stored whole, stored with losses, or not stored and
// why. The pipeline fills it in; the batch run hands it to its front end, so that the
// window and the terminal tell the user the same story.
#pragma once

#include <string>

namespace engine {

// Why a document was not stored. A new cause goes at the end of the list, with its text
// in NotStoredText.
enum class NotStoredReason {
    None,             // stored
    FileMissing,      // nothing was at the listed path when its turn came
    CouldNotOpen,     // the file could not be opened for reading alone (in use, no access)
    NothingFound,     // no part of a document was found in the file
    CouldNotRebuild,  // the new document could not be made in the temporary folder
    CouldNotSave,     // the repaired copy could not be written to the destination
    Stopped,          // the run was stopped before the document's turn
};

struct RepairResult {
    bool stored = false;
    std::wstring storedPath;  // the repaired copy, when stored
    // The "Recovered with losses : ..." line the log got, or empty when it got none.
    std::wstring lossesLine;
    NotStoredReason reason = NotStoredReason::None;

    bool StoredWhole() const { return stored && lossesLine.empty(); }
};

// Why a document was not stored, as the end of a sentence that starts with its name and
// "was not repaired: ", e.g. "the file is no longer there". Empty for None.
std::wstring NotStoredText(NotStoredReason reason);

}  // namespace engine
