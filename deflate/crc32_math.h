// CRC-32 (the ZIP and zlib checksum) as arithmetic on polynomials modulo its generator, in
// the bit-reflected form zlib uses. The checksum is linear: the checksums of two messages of
// the same length differ by the raw checksum (no initial value, no final inversion) of their
// difference. That locates a single flipped bit from the difference alone, and prices a
// candidate repair in a few products instead of a pass over the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace flate::crc {

// The polynomial 1 (x^0) in the reflected form.
inline constexpr std::uint32_t kOne = 0x80000000u;

// a * b modulo the generator.
std::uint32_t Multiply(std::uint32_t a, std::uint32_t b);
// x^(8n) modulo the generator: appending n zero bytes multiplies a raw checksum by it.
std::uint32_t XPow8n(std::uint64_t n);
// v * x^8: one zero byte appended (one table step).
std::uint32_t TimesX8(std::uint32_t v);
// Raw checksum of the single byte b.
std::uint32_t RawByte(std::uint8_t b);

// zlib's crc32 of the bytes, and of a message made of two parts.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);
std::uint32_t Combine(std::uint32_t crcFirst, std::uint32_t crcSecond, std::uint64_t secondLength);

// The one bit whose flip turns a message of `length` bytes with checksum `found` into one with
// checksum `expected`, as a bit index (byte * 8 + bit, bit 0 the lowest). Nothing when no
// single bit does (two or more flips, or other damage); at most one bit can, for any message
// shorter than 512 MiB, since x has order 2^32 - 1 modulo the generator.
std::optional<std::uint64_t> SingleBitFlip(std::uint32_t found, std::uint32_t expected,
                                           std::uint64_t length);

}  // namespace flate::crc
