#include "engine/log_sink.h"

namespace engine {

namespace {

// How platform::FromNative carries a byte that is no valid UTF-8: U+DC80 + (byte - 0x80).
constexpr wchar_t kRawByteFirst = 0xDC80;
constexpr wchar_t kRawByteLast = 0xDCFF;

bool IsControl(wchar_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool TurnsLinesOrDirection(wchar_t c) {
    return c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void AppendHex(std::wstring& out, unsigned value, int digits) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    // Emits digits from the most significant nibble down: with digits 2, the shifts are 4 then 0.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kDigits[(value >> shift) & 0xF];
    }
}

}  // namespace

std::wstring ShownInLog(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        if (IsControl(c)) {
            out += L"\\x";
            AppendHex(out, static_cast<unsigned>(c), 2);
        } else if (c >= kRawByteFirst && c <= kRawByteLast) {
            out += L"\\x";
            // The byte 0xC3 arrives as U+DC80 + 0x43 = U+DCC3, and is shown as \xC3, the value it
            // had in the file.
            AppendHex(out, static_cast<unsigned>(c - kRawByteFirst + 0x80), 2);
        } else if (TurnsLinesOrDirection(c)) {
            out += L"\\u";
            AppendHex(out, static_cast<unsigned>(c), 4);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace engine
