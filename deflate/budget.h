// A limit on the processor time a recovery may spend, shared by the members of one document
// so that a hopeless document stops at its limit, whatever it holds. Processor time rather
// than elapsed time: on a busy machine a search gets as far as it would on an idle one.
#pragma once

#include <chrono>
#include <ctime>

namespace flate {

class Budget {
public:
    // Starts now.
    explicit Budget(std::chrono::milliseconds limit = std::chrono::seconds(10))
        : start_(std::clock()), limit_(limit) {}

    bool Spent() const { return Used() >= limit_; }
    std::chrono::milliseconds Left() const {
        const auto used = Used();
        return used < limit_ ? limit_ - used : std::chrono::milliseconds(0);
    }

private:
    std::chrono::milliseconds Used() const {
        const std::clock_t now = std::clock();
        if (now == static_cast<std::clock_t>(-1) || start_ == static_cast<std::clock_t>(-1)) {
            return limit_;  // no processor clock: spend nothing
        }
        return std::chrono::milliseconds(static_cast<long long>(now - start_) * 1000 /
                                         CLOCKS_PER_SEC);
    }

    std::clock_t start_;
    std::chrono::milliseconds limit_;
};

}  // namespace flate
