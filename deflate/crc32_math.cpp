#include "deflate/crc32_math.h"

#include <zlib.h>

#include <array>

namespace flate::crc {
namespace {

constexpr std::uint32_t kPoly = 0xEDB88320u;

// x^(8 * 2^k) for k = 0..63.
const std::array<std::uint32_t, 64>& PowerTable() {
    static const std::array<std::uint32_t, 64> table = [] {
        std::array<std::uint32_t, 64> t{};
        t[0] = kOne >> 8;  // x^8
        for (std::size_t k = 1; k < t.size(); ++k) {
            t[k] = Multiply(t[k - 1], t[k - 1]);
        }
        return t;
    }();
    return table;
}

}  // namespace

std::uint32_t Multiply(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    // Bit 31 of a is x^0, bit 0 is x^31; b walks up through b, b*x, b*x^2, ...
    for (std::uint32_t m = kOne; m != 0; m >>= 1) {
        if ((a & m) != 0) {
            product ^= b;
        }
        b = (b & 1u) != 0 ? (b >> 1) ^ kPoly : b >> 1;
    }
    return product;
}

std::uint32_t XPow8n(std::uint64_t n) {
    std::uint32_t p = kOne;
    const auto& table = PowerTable();
    for (std::size_t k = 0; n != 0; ++k, n >>= 1) {
        if ((n & 1u) != 0) {
            p = Multiply(p, table[k]);
        }
    }
    return p;
}

std::uint32_t TimesX8(std::uint32_t v) {
    static const z_crc_t* table = get_crc_table();
    return table[v & 0xFFu] ^ (v >> 8);
}

std::uint32_t RawByte(std::uint8_t b) {
    static const z_crc_t* table = get_crc_table();
    return table[b];
}

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    // zlib takes lengths as uInt; feed large spans in pieces.
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::size_t take = left > (1u << 30) ? (1u << 30) : left;
        crc = static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(take)));
        p += take;
        left -= take;
    }
    return crc;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    return Crc32(static_cast<std::uint32_t>(crc32(0, nullptr, 0)), bytes);
}

std::uint32_t Combine(std::uint32_t crcFirst, std::uint32_t crcSecond, std::uint64_t secondLength) {
    return Multiply(XPow8n(secondLength), crcFirst) ^ crcSecond;
}

std::optional<std::uint64_t> SingleBitFlip(std::uint32_t found, std::uint32_t expected,
                                           std::uint64_t length) {
    const std::uint32_t syndrome = found ^ expected;
    if (syndrome == 0 || length == 0) {
        return std::nullopt;
    }
    // The raw checksum of a message whose only 1 is its last bit is the polynomial itself;
    // each bit earlier multiplies it by x. Bits go in lowest first within a byte, so the
    // stream's bit i is byte i / 8, bit i % 8.
    std::uint32_t v = kPoly;
    for (std::uint64_t i = length * 8; i-- > 0;) {
        if (v == syndrome) {
            return i;
        }
        v = (v & 1u) != 0 ? (v >> 1) ^ kPoly : v >> 1;
    }
    return std::nullopt;
}

}  // namespace flate::crc
