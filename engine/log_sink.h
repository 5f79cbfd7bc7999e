// Where the engine writes its progress lines.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// One call per line, without line end. The batch run's log adds the line end and scrolls;
// the command-line program prints the line.
class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void AppendLine(const std::wstring& line) = 0;
};

// A name or path as the log shows it. Names come from damaged (or hostile) files and from
// the file system, and may hold anything: every control character (C0, DEL and C1) is shown
// as \x followed by two hex digits ("\x1B", "\x0A"), a byte that is no valid UTF-8 in a path
// the same way, and the characters that start a new line or turn the direction of text in a
// log window (U+2028, U+2029, U+202A to U+202E, U+2066 to U+2069) as \u and four hex digits.
// So a name can neither start a line of its own nor act on the terminal; only the program's
// own lines begin a line of the log.
std::wstring ShownInLog(std::wstring_view text);

}  // namespace engine
