// Where the engine writes its progress lines.
#pragma once

#include <string>

namespace engine {

// One call per line, without line end. The batch run's log adds the line end and scrolls;
// the command-line program prints the line.
class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void AppendLine(const std::wstring& line) = 0;
};

}  // namespace engine
