// Text conversions between wide text and UTF-8, and the roots of absolute paths. The same
// on every platform, but for the width of wchar_t: 32 bits on POSIX systems, 16 bits (UTF-16)
// on Windows.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/platform.h"

namespace platform {

namespace {

// Bytes that are no part of a valid UTF-8 sequence are carried as U+DC80 + byte, a range
// no valid sequence decodes to, so a name read from the system converts back to the very
// same bytes and names the same file.
constexpr char32_t kEscapeBase = 0xDC00;

constexpr bool kUtf16 = sizeof(wchar_t) == 2;

bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The character at text[i], a surrogate pair taken as one on Windows; i is moved past it.
char32_t NextChar(const std::wstring& text, std::size_t& i) {
    const auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i++]));
    if (kUtf16 && IsHighSurrogate(c) && i < text.size()) {
        const auto low = static_cast<char32_t>(text[i]);
        if (IsLowSurrogate(low)) {
            ++i;
            return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    return c;
}

void AppendChar(char32_t cp, std::wstring& out) {
    if (kUtf16 && cp > 0xFFFF) {
        out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        out += static_cast<wchar_t>(cp);
    }
}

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

}  // namespace

std::wstring WithTrailingSep(std::wstring path) {
#ifdef _WIN32
    // Windows takes '/' for a separator too.
    const bool ends = !path.empty() && (path.back() == kSep || path.back() == L'/');
#else
    const bool ends = !path.empty() && path.back() == kSep;
#endif
    if (!path.empty() && !ends) {
        path += kSep;
    }
    return path;
}

std::size_t RootLength(std::wstring_view path) {
#ifdef _WIN32
    const auto isSep = [&](std::size_t i) {
        return i < path.size() && (path[i] == L'\\' || path[i] == L'/');
    };
    const auto isDrive = [&](std::size_t i) {
        if (i + 2 >= path.size() || path[i + 1] != L':' || !isSep(i + 2)) {
            return false;
        }
        const wchar_t c = path[i];
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    };
    // The server and share names starting at i, each followed by a separator or the end.
    const auto serverShare = [&](std::size_t i) -> std::size_t {
        for (int part = 0; part < 2; ++part) {
            const std::size_t start = i;
            while (i < path.size() && !isSep(i)) {
                ++i;
            }
            if (i == start) {
                return 0;
            }
            i = isSep(i) ? i + 1 : i;
        }
        return i;
    };
    if (isSep(0) && isSep(1) && path.size() > 2 && path[2] == L'?' && isSep(3)) {
        // "\\?\C:\" and "\\?\UNC\server\share\".
        if (path.size() >= 8 && (path.substr(4, 3) == L"UNC" || path.substr(4, 3) == L"unc") &&
            isSep(7)) {
            return serverShare(8);
        }
        return isDrive(4) ? 7 : 0;
    }
    if (isSep(0) && isSep(1)) {
        return serverShare(2);
    }
    if (isDrive(0)) {
        return 3;
    }
    return isSep(0) ? 1 : 0;
#else
    return !path.empty() && path.front() == kSep ? 1 : 0;
#endif
}

std::string ToNative(const std::wstring& path) {
    std::string out;
    out.reserve(path.size());
    std::size_t i = 0;
    while (i < path.size()) {
        const char32_t cp = NextChar(path, i);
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
            AppendChar(cp, out);
            i += n;
        }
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
