/*
 * Gives the rebuilt package what it needs to be completed: media types taken from file names, a
 * check of a mimetype member's bytes, a check that an archive name is UTF-8 that XML can hold, a
 * sorted listing of the package's files, and a generated placeholder PNG. The listing walks
 * folders recursively, counting depth against kMaxPackageDepth and skipping links and anything
 * that is not a regular file. The placeholder is built once, on first use: its pixel rows are
 * compressed with zlib and wrapped in IHDR, IDAT and IEND chunks, each closed by a CRC-32.
 */
#include "engine/package_parts.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>

#include "platform/platform.h"

namespace engine {

namespace {

// Content longer than this is never taken as a media type.
constexpr std::size_t kMaxMediaTypeBytes = 200;

// Returns the text after the last dot, with ASCII letters lowered: "x.PNG" gives "png". The result
// is empty when there is no dot or the dot lies in a folder name, so "a.b/IMG" gives "".
std::wstring LowerExtension(const std::wstring& name) {
    const std::size_t slash = name.rfind(L'/');
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) {
        return {};
    }
    std::wstring ext = name.substr(dot + 1);
    for (wchar_t& c : ext) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return ext;
}

// The depth starts at 0 from PackageFiles, so a folder deeper than kMaxPackageDepth is never
// opened. Names are joined with '/' whatever the platform's separator.
void ListInto(const std::wstring& folder, const std::wstring& relative,
              std::vector<std::wstring>& files, int depth) {
    std::vector<platform::DirEntry> entries;
    if (depth > kMaxPackageDepth ||
        !platform::ListFolder(platform::WithTrailingSep(folder), entries)) {
        return;
    }
    for (const platform::DirEntry& entry : entries) {
        if (entry.isLink) {
            continue;
        }
        const std::wstring path = platform::WithTrailingSep(folder) + entry.name;
        const std::wstring name = relative.empty() ? entry.name : relative + L"/" + entry.name;
        if (entry.isFolder) {
            ListInto(path, name, files, depth + 1);
        } else if (platform::IsRegularFile(path)) {
            files.push_back(name);
        }
    }
}

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type,
              const std::vector<std::uint8_t>& data) {
    PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the chunk type and its data, but not the length written before them.
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    PutBigEndian32(out, static_cast<std::uint32_t>(crc));
}

std::vector<std::uint8_t> MakePlaceholder() {
    // 48 x 36 grey pixels, a darker frame and a darker cross from corner to corner.
    constexpr std::uint32_t kWidth = 48;
    constexpr std::uint32_t kHeight = 36;
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        // Each PNG row starts with a filter-type byte, and 0 leaves the row's bytes raw.
        pixels.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const bool frame = x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1;
            // A pixel lies on a diagonal when x*kHeight and y*kWidth differ by at most kWidth. For
            // example, x=24 and y=18 give fx=864 and down=864, so that pixel is part of the cross.
            const std::uint32_t fx = x * kHeight;
            const std::uint32_t down = y * kWidth;
            const std::uint32_t up = (kHeight - 1 - y) * kWidth;
            const bool cross = (fx + kWidth >= down && fx <= down + kWidth) ||
                               (fx + kWidth >= up && fx <= up + kWidth);
            pixels.push_back(frame || cross ? 0x80 : 0xD8);
        }
    }
    // compressBound gives the worst-case output size, and the buffer is cut to the real size
    // afterwards.
    std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(pixels.size())));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    if (compress2(packed.data(), &packedSize, pixels.data(), static_cast<uLong>(pixels.size()),
                  9) != Z_OK) {
        // On failure the placeholder is empty, and because it is built only once it stays empty
        // for every later call.
        return {};
    }
    packed.resize(packedSize);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutBigEndian32(header, kWidth);
    PutBigEndian32(header, kHeight);
    // The five bytes are bit depth 8, colour type 0 (greyscale), then compression, filter and
    // interlace methods, each 0.
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit greyscale, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

}  // namespace

std::string MediaTypeOf(const std::wstring& name) {
    const std::wstring ext = LowerExtension(name);
    if (ext == L"xml") {
        return "text/xml";
    }
    if (ext == L"rdf") {
        return "application/rdf+xml";
    }
    if (ext == L"png") {
        return "image/png";
    }
    if (ext == L"jpg" || ext == L"jpeg") {
        return "image/jpeg";
    }
    if (ext == L"gif") {
        return "image/gif";
    }
    if (ext == L"svg") {
        return "image/svg+xml";
    }
    if (ext == L"bmp") {
        return "image/bmp";
    }
    if (ext == L"tif" || ext == L"tiff") {
        return "image/tiff";
    }
    return {};
}

std::string PlausibleMediaType(const std::vector<std::uint8_t>& content) {
    // "image/png" passes; "text/plain; charset=x" fails on its blank and ';'.
    if (content.empty() || content.size() > kMaxMediaTypeBytes) {
        return {};
    }
    std::size_t slashes = 0;
    for (std::uint8_t c : content) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("!#$&^_.+-").find(static_cast<char>(c)) != std::string_view::npos;
        if (c == '/') {
            ++slashes;
        } else if (!plain) {
            return {};
        }
    }
    // Exactly one inner slash is needed: "a/b/c" and "/png" both fail.
    if (slashes != 1 || content.front() == '/' || content.back() == '/') {
        return {};
    }
    return std::string(content.begin(), content.end());
}

bool IsListableName(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // ASCII bytes below 0x20 are refused, and every other byte below 0x80 passes.
        if (c < 0x80) {
            // Tabs and line ends are no better: an attribute value turns them into blanks.
            if (c < 0x20) {
                return false;
            }
            ++i;
            continue;
        }
        std::size_t n = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // The lead byte sets how many continuation bytes follow. Leads 0xC0, 0xC1 and those above
        // 0xF4 are refused, and the bounds on the first continuation byte refuse overlong forms
        // and code points above U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // All n continuation bytes must lie inside the name: a lone "\xC3" gives i=0 and n=1, and
        // 1 >= 1 fails.
        if (i + n >= name.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            const auto t = static_cast<unsigned char>(name[i + k]);
            if (t < (k == 1 ? low : 0x80) || t > (k == 1 ? high : 0xBF)) {
                return false;
            }
        }
        // U+FFFE and U+FFFF are no characters of XML.
        if (c == 0xEF && static_cast<unsigned char>(name[i + 1]) == 0xBF &&
            static_cast<unsigned char>(name[i + 2]) >= 0xBE) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

std::vector<std::wstring> PackageFiles(const std::wstring& folder) {
    std::vector<std::wstring> files;
    ListInto(folder, L"", files, 0);
    // Sorting makes the order independent of the order in which folders were listed.
    std::sort(files.begin(), files.end());
    return files;
}

const std::vector<std::uint8_t>& PlaceholderPicture() {
    // The function-local static is built once, on the first call, and C++ makes that
    // initialisation thread-safe.
    static const std::vector<std::uint8_t> kPicture = MakePlaceholder();
    return kPicture;
}

}  // namespace engine
