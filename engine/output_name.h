// The name a repaired document is stored under.
#pragma once

#include <string>

namespace engine {

// The path to store a repaired document at: the candidate itself when nothing exists there,
// otherwise a numbered name. Only the file name is numbered, and upper-cased: "REC_A.odt"
// becomes "REC_A(1).ODT", then "REC_A(2).ODT"; the number goes before every ".ODT" of the
// name, or else before its last extension. Empty when no free name was found.
std::wstring MakeUniqueOutputName(const std::wstring& candidate);

}  // namespace engine
