// The Windows-1252 code page of ZIP member names, from a table of its own: POSIX systems
// have no such conversion that every C library agrees on.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

namespace {

// Windows-1252 from 0x80 to 0x9F. The five bytes the code page leaves undefined stand for
// the C1 control characters of the same value, so that no byte is lost.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

wchar_t AnsiByteToWide(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) {
        return static_cast<wchar_t>(kHighControls[b - 0x80]);
    }
    return static_cast<wchar_t>(b);
}

// The byte for a character, or -1 when Windows-1252 has none.
int WideToAnsiByte(wchar_t c) {
    const auto cp = static_cast<std::uint32_t>(c);
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<int>(cp);
    }
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == cp) {
            return 0x80 + i;
        }
    }
    return -1;
}

}  // namespace

std::wstring AnsiToWide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        out += AnsiByteToWide(static_cast<unsigned char>(c));
    }
    return out;
}

std::string WideToAnsi(std::wstring_view text, bool* lossy) {
    std::string out;
    out.reserve(text.size());
    bool lost = false;
    for (const wchar_t c : text) {
        const int b = WideToAnsiByte(c);
        if (b < 0) {
            out += '?';
            lost = true;
        } else {
            out += static_cast<char>(b);
        }
    }
    if (lossy != nullptr) {
        *lossy = lost;
    }
    return out;
}

}  // namespace platform
