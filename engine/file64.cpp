#include "engine/repair_engine.h"

namespace engine {

CFile64::~CFile64() {
    Close();
}

std::int64_t CFile64::GetLength() const {
    const std::int64_t size = m_hFile.Size();
    return size < 0 ? 0 : size;
}

void CFile64::Seek(std::int64_t offset) {
    // A failed seek leaves the position where it was; the next read shows what happened.
    (void)m_hFile.Seek(offset);
}

std::uint32_t CFile64::Read(void* buffer, std::uint32_t n) {
    if (!m_hFile.IsOpen() || n == 0) {
        return 0;
    }
    const std::int64_t got = m_hFile.Read(buffer, n);
    return got <= 0 ? 0 : static_cast<std::uint32_t>(got);
}

void CFile64::Close() {
    m_hFile.Close();
}

}  // namespace engine
