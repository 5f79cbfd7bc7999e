#include "zip/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORDWYN_CRC32_FOLD 1
#endif

namespace zip {

namespace {

#ifdef ORDWYN_CRC32_FOLD

// The CRC is that of the bit-reflected polynomial 0xEDB88320. Folding 512 bits (four lanes
// of 128) forward takes x^(4*128+32) and x^(4*128-32) mod P, one lane x^(128+32) and
// x^(128-32); x^64 mod P reduces 64 bits to 32, and P with floor(x^64 / P) end it by
// Barrett reduction. All bit-reflected, shifted by one.
constexpr long long kFold4Low = 0x154442bd4;
constexpr long long kFold4High = 0x1c6e41596;
constexpr long long kFold1Low = 0x1751997d0;
constexpr long long kFold1High = 0x0ccaa009e;
constexpr long long kFold64 = 0x163cd6124;
constexpr long long kPolynomial = 0x1db710641;
constexpr long long kBarrett = 0x1f7011641;

#define ORDWYN_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

ORDWYN_FOLD_TARGET inline __m128i Load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One lane carried forward by the distance the constants stand for.
ORDWYN_FOLD_TARGET inline __m128i Fold(__m128i lane, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

// The running CRC (without zlib's inversions) over `size` bytes: 64 or more, a multiple of 16.
ORDWYN_FOLD_TARGET std::uint32_t FoldedCrc(std::uint32_t crc, const unsigned char* p,
                                           std::size_t size) {
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(p + 16);
    __m128i x3 = Load(p + 32);
    __m128i x4 = Load(p + 48);
    p += 64;
    size -= 64;
    const __m128i fold4 = _mm_set_epi64x(kFold4High, kFold4Low);
    while (size >= 64) {
        x1 = _mm_xor_si128(Fold(x1, fold4), Load(p));
        x2 = _mm_xor_si128(Fold(x2, fold4), Load(p + 16));
        x3 = _mm_xor_si128(Fold(x3, fold4), Load(p + 32));
        x4 = _mm_xor_si128(Fold(x4, fold4), Load(p + 48));
        p += 64;
        size -= 64;
    }
    const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
    x1 = _mm_xor_si128(Fold(x1, fold1), x2);
    x1 = _mm_xor_si128(Fold(x1, fold1), x3);
    x1 = _mm_xor_si128(Fold(x1, fold1), x4);
    while (size >= 16) {
        x1 = _mm_xor_si128(Fold(x1, fold1), Load(p));
        p += 16;
        size -= 16;
    }
    // 128 bits to 64, then to 32 (appending 32 zero bits), then the Barrett reduction.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(fold1, x1, 0x01), _mm_srli_si128(x1, 8));
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i high = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, low32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, _mm_set_epi64x(0, kFold64), 0x00), high);
    const __m128i barrett = _mm_set_epi64x(kBarrett, kPolynomial);
    high = x1;
    x1 = _mm_and_si128(x1, low32);
    x1 = _mm_clmulepi64_si128(x1, barrett, 0x10);
    x1 = _mm_and_si128(x1, low32);
    x1 = _mm_clmulepi64_si128(x1, barrett, 0x00);
    x1 = _mm_xor_si128(x1, high);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CanFold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}

#endif

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
#ifdef ORDWYN_CRC32_FOLD
    if (size >= 64 && CanFold()) {
        const std::size_t body = size & ~std::size_t{15};
        crc = ~FoldedCrc(~crc, data, body);
        data += body;
        size -= body;
    }
#endif
    while (size > 0) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        crc = static_cast<std::uint32_t>(crc32(crc, data, n));
        data += n;
        size -= n;
    }
    return crc;
}

}  // namespace zip
