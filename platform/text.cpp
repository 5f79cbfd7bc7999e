// Text conversions: UTF-8 paths at the operating-system boundary and the Windows-1252 code
// page of ZIP member names.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

namespace {

// Bytes that are no part of a valid UTF-8 sequence are carried as U+DC80 + byte, a range
// no valid sequence decodes to, so a name read from the system converts back to the very
// same bytes and names the same file.
constexpr char32_t kEscapeBase = 0xDC00;

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Decodes one valid UTF-8 sequence at s[i]; returns its length, or 0 when the bytes there
// are not a valid, shortest-form sequence of a scalar value.
std::size_t DecodeOne(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t left = s.size() - i;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !IsContinuation(static_cast<unsigned char>(s[i + 1]))) {
            return 0;
        }
        out = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3) {
            return 0;
        }
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        const auto b2 = static_cast<unsigned char>(s[i + 2]);
        if (!IsContinuation(b1) || !IsContinuation(b2)) {
            return 0;
        }
        const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return 0;  // overlong, or a surrogate
        }
        out = cp;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4) {
            return 0;
        }
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        const auto b2 = static_cast<unsigned char>(s[i + 2]);
        const auto b3 = static_cast<unsigned char>(s[i + 3]);
        if (!IsContinuation(b1) || !IsContinuation(b2) || !IsContinuation(b3)) {
            return 0;
        }
        const char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) |
                            (char32_t(b2 & 0x3F) << 6) | (b3 & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) {
            return 0;
        }
        out = cp;
        return 4;
    }
    return 0;
}

void EncodeOne(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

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

std::wstring WithTrailingSep(std::wstring path) {
    if (!path.empty() && path.back() != kSep) {
        path += kSep;
    }
    return path;
}

std::string ToNative(const std::wstring& path) {
    std::string out;
    out.reserve(path.size());
    for (const wchar_t wc : path) {
        const auto cp = static_cast<std::uint32_t>(wc);
        if (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
            out += static_cast<char>(cp - kEscapeBase);
        } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            EncodeOne(0xFFFD, out);  // no UTF-8 form; no file can carry this name
        } else {
            EncodeOne(cp, out);
        }
    }
    return out;
}

std::wstring FromNative(const std::string& native) {
    std::wstring out;
    out.reserve(native.size());
    std::size_t i = 0;
    while (i < native.size()) {
        char32_t cp = 0;
        const std::size_t n = DecodeOne(native, i, cp);
        if (n == 0) {
            out += static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(native[i]));
            ++i;
        } else {
            out += static_cast<wchar_t>(cp);
            i += n;
        }
    }
    return out;
}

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

std::wstring AsciiUpper(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - (L'a' - L'A'));
        }
    }
    return text;
}

}  // namespace platform
