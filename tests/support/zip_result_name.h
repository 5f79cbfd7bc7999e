// ZipResult codes by name, so that a test that fails says which result it got.
#pragma once

#include <iosfwd>

#include "zip/zip_result.h"

namespace testsupport {

const char* ZipResultName(zip::ZipResult r);

}  // namespace testsupport

namespace zip {

// How gtest prints a ZipResult: its name and value.
void PrintTo(ZipResult r, std::ostream* os);

}  // namespace zip
