// Shared pieces of the recovery tests: documents laid out as LibreOffice writes them, bytes
// that hold no signature, the inflated prefix of a cut deflate stream, and the losses the
// engine noted.
#pragma once

#include <string>
#include <vector>

#include "tests/engine_salvage/salvage_test_support.h"
#include "tests/support/noise.h"

namespace recoverytest {

using testsupport::Bytes;

// Text with many short lines, as an XML part compresses.
Bytes Text(const std::string& word, int repeat);
// Bytes without any 'P', so no signature can occur in them.
using testsupport::NoiseWithoutP;

// The members of a small text document as LibreOffice writes it: stored members with their
// sizes, deflated ones with a trailing descriptor, content.xml near the end.
std::vector<testsupport::Member> WriterMembers();

// The losses line of the engine's report, empty when nothing was noted.
std::wstring Losses(const engine::CRepairEngine& engine);
// The line for one loss, as the report words it.
std::wstring LossLine(const std::wstring& loss);
// "name cut at P%" for kept of expected bytes.
std::wstring CutAt(const std::wstring& name, std::size_t kept, std::size_t expected);

// The bytes of a file with part of it replaced.
Bytes Overwrite(Bytes bytes, std::size_t at, const Bytes& with);
// The bytes before `cut` followed by the bytes from `resume` on.
Bytes Splice(const Bytes& bytes, std::size_t cut, std::size_t resume);

}  // namespace recoverytest
