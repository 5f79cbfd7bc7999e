/*
 * Wraps platform::File for CFile64: the destructor closes the handle, and GetLength and ReadAt
 * turn any negative result from the handle into 0.
 */
#include "engine/file64.h"

namespace engine {

CFile64::~CFile64() {
    Close();
}

std::int64_t CFile64::GetLength() const {
    const std::int64_t size = m_hFile.Size();
    return size < 0 ? 0 : size;
}

std::uint32_t CFile64::ReadAt(std::int64_t offset, void* buffer, std::uint32_t n) {
    if (!m_hFile.IsOpen() || n == 0) {
        return 0;
    }
    const std::int64_t got = m_hFile.ReadAt(offset, buffer, n);
    return got <= 0 ? 0 : static_cast<std::uint32_t>(got);
}

void CFile64::Close() {
    m_hFile.Close();
}

}  // namespace engine
