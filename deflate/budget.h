// A limit on the processor time a recovery may spend, shared by the members of one document
// so that a hopeless document stops at its limit, whatever it holds. Processor time rather
// than elapsed time: on a busy machine a search gets as far as it would on an idle one.
#pragma once

#include <chrono>
#include <cstdint>

namespace flate {

// The processor time this process has used so far, in microseconds; negative when the
// system cannot tell. (std::clock would do on POSIX systems, but on Windows it counts
// elapsed time.)
std::int64_t ProcessorMicroseconds();

class Budget {
public:
    // Starts now.
    explicit Budget(std::chrono::milliseconds limit = std::chrono::seconds(10))
        : start_(ProcessorMicroseconds()), limit_(limit) {}

    bool Spent() const { return Used() >= limit_; }
    std::chrono::milliseconds Left() const {
        const auto used = Used();
        return used < limit_ ? limit_ - used : std::chrono::milliseconds(0);
    }

private:
    std::chrono::milliseconds Used() const {
        const std::int64_t now = ProcessorMicroseconds();
        if (now < 0 || start_ < 0) {
            return limit_;  // no processor clock: spend nothing
        }
        return std::chrono::milliseconds((now - start_) / 1000);
    }

    std::int64_t start_;
    std::chrono::milliseconds limit_;
};

}  // namespace flate
