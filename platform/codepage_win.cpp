// The Windows-1252 code page of ZIP member names, converted by Windows itself. Code page 1252
// is named outright: the system's own ANSI code page differs from one country to another,
// and an archive must read the same everywhere. Windows maps the five bytes the code page
// leaves undefined to the C1 control characters of the same value and back.
#include "platform/win32.h"

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr UINT kCodePage = 1252;

}  // namespace

std::wstring AnsiToWide(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    // One UTF-16 unit for each byte: every byte of the code page stands for a character.
    std::wstring out(bytes.size(), L'\0');
    const int n = MultiByteToWideChar(kCodePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                      out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::string WideToAnsi(std::wstring_view text, bool* lossy) {
    if (lossy != nullptr) {
        *lossy = false;
    }
    if (text.empty()) {
        return {};
    }
    // A surrogate pair is one character, and so one '?', as on every other platform; left
    // to Windows it would become two.
    std::wstring units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            units += L'\xFFFD';  // not in the code page either
            ++i;
        } else {
            units += c;
        }
    }
    // No best fit: a character the code page lacks becomes '?', never a look-alike letter
    // (U+0100 would otherwise turn into 'A').
    std::string out(units.size(), '\0');
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, units.data(),
                                      static_cast<int>(units.size()), out.data(),
                                      static_cast<int>(out.size()), nullptr, &usedDefault);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (lossy != nullptr) {
        *lossy = usedDefault != FALSE || n <= 0;
    }
    return out;
}

}  // namespace platform
