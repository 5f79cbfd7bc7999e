/*
 * Turns each reason a document was not stored into the closing words of the user's "was not
 * repaired: " sentence, with None giving an empty text.
 */
#include "engine/repair_result.h"

namespace engine {

std::wstring NotStoredText(NotStoredReason reason) {
    switch (reason) {
        case NotStoredReason::None:
            return {};
        case NotStoredReason::FileMissing:
            return L"the file is no longer there";
        case NotStoredReason::CouldNotOpen:
            return L"the file could not be opened; another program may be using it";
        case NotStoredReason::NothingFound:
            return L"no part of a document was found in the file";
        case NotStoredReason::CouldNotRebuild:
            return L"the repaired document could not be made in the temporary folder";
        case NotStoredReason::CouldNotSave:
            return L"the repaired copy could not be saved in the destination folder";
        case NotStoredReason::Stopped:
            return L"the run was stopped before its turn";
    }
    // Reached only by a value outside the listed reasons, for example one cast from a stray
    // integer.
    return L"it could not be repaired";
}

}  // namespace engine
