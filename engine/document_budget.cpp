/*
 * Tracks one document's bytes written and bytes checked against limits scaled from its size; Start
 * sets both limits and clears both totals, so it comes first.
 */
#include "engine/document_budget.h"

#include <algorithm>
#include <limits>

#include "platform/platform.h"

namespace engine {

namespace {

// a * b + c without overflowing: capped at the largest value.
std::int64_t Scaled(std::int64_t size, std::int64_t ratio, std::int64_t floor) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // A negative size counts as empty and leaves just the floor.
    size = std::max<std::int64_t>(size, 0);
    // Divides before multiplying: size 10 MB, ratio 32, floor 64 MB gives 384 MB.
    if (size > (kMax - floor) / ratio) {
        return kMax;
    }
    return size * ratio + floor;
}

}  // namespace

void CDocumentBudget::Start(std::int64_t documentSize, const std::wstring& workspaceFolder) {
    m_unpackLimit = Scaled(documentSize, kUnpackRatio, kUnpackFloor);
    m_checkLimit = Scaled(documentSize, kCheckRatio, kCheckFloor);
    m_written = 0;
    m_checked = 0;
    m_workspace = workspaceFolder;
}

std::int64_t CDocumentBudget::WriteRoom(Bound& bound) const {
    std::int64_t room = std::max<std::int64_t>(0, m_unpackLimit - m_written);
    bound = Bound::Document;
    if (!m_workspace.empty()) {
        const std::int64_t free = platform::FreeSpace(m_workspace);
        if (free >= 0) {
            // Free space under the reserve leaves no room; a negative answer from FreeSpace leaves
            // only the document budget.
            const std::int64_t spare = std::max<std::int64_t>(0, free - kFreeSpaceReserve);
            if (spare < room) {
                room = spare;
                bound = Bound::FreeSpace;
            }
        }
    }
    return room;
}

void CDocumentBudget::SpendWritten(std::int64_t bytes) {
    if (bytes > 0) {
        m_written += bytes;
    }
}

bool CDocumentBudget::SpendOnChecks(std::int64_t bytes) {
    // Compared by subtraction, so the sum never overflows.
    if (bytes < 0 || bytes > m_checkLimit - m_checked) {
        return false;
    }
    m_checked += bytes;
    return true;
}

}  // namespace engine
