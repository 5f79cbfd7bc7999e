// A limit on the time a recovery may spend, shared by the members of one document so that
// a hopeless document stops at its limit, whatever it holds.
#pragma once

#include <chrono>

namespace flate {

class Budget {
public:
    using Clock = std::chrono::steady_clock;

    // Starts now.
    explicit Budget(std::chrono::milliseconds limit = std::chrono::seconds(10))
        : deadline_(Clock::now() + limit) {}

    bool Spent() const { return Clock::now() >= deadline_; }
    std::chrono::milliseconds Left() const {
        const auto left = deadline_ - Clock::now();
        return left.count() > 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(left)
                                : std::chrono::milliseconds(0);
    }

private:
    Clock::time_point deadline_;
};

}  // namespace flate
