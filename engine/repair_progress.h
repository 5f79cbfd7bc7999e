// How far the repair of one document has come, for a progress bar. The engine tells it at
// a few points of its pipeline; it never touches the progress log's lines. A front end
// that shows no progress leaves the default, which does nothing.
#pragma once

#include <cstdint>

namespace engine {

enum class RepairStage {
    Scanning,    // done, total: bytes of the file searched for members
    Extracting,  // done, total: members salvaged of those found
    Packing,     // done, total: bytes packed into the new document of the workspace's
};

class IRepairProgress {
public:
    virtual ~IRepairProgress() = default;
    // Called on the thread that repairs, often: keep it cheap. total may be 0.
    virtual void OnRepairProgress(RepairStage /*stage*/, std::int64_t /*done*/,
                                  std::int64_t /*total*/) {}
};

}  // namespace engine
