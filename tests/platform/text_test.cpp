/*
 * Checks the layer's text conversions and path roots: bytes to and from the Windows-1252 code page
 * with a flag for lost characters, ASCII-only upper-casing, trailing separators, and UTF-8 to and
 * from wide strings. Each byte that is not valid UTF-8 becomes an escape character in
 * U+DC80..U+DCFF, and that escape turns back into the same byte. Path roots are checked per
 * platform. On POSIX, a file whose name is not valid UTF-8 is made with raw calls, then found,
 * tested and deleted through the layer by the wide name its listing gives.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::AnsiToWide;
using platform::FromNative;
using platform::ToNative;
using platform::WideToAnsi;

// All 256 byte values in order; each maps to exactly one wide character, so the size stays 256,
// and mapping back must give every byte again.
TEST(Ansi, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::wstring wide = AnsiToWide(all);
    ASSERT_EQ(wide.size(), 256u);
    // Seeded true so the check below proves WideToAnsi clears the flag, not merely leaves it
    // alone.
    bool lossy = true;
    EXPECT_EQ(WideToAnsi(wide, &lossy), all);
    EXPECT_FALSE(lossy);
}

TEST(Ansi, MapsTheWindows1252Characters) {
    // 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in Windows-1252 and come through as the C1
    // code points of the same value, while 0x80 and 0x9F get their defined characters U+20AC and
    // U+0178.
    const std::wstring wide = AnsiToWide("\x80\x81\x8D\x8F\x90\x9D\x9F\xE9\xFF");
    EXPECT_EQ(wide, std::wstring(L"\u20AC\u0081\u008D\u008F\u0090\u009D\u0178\u00E9\u00FF"));
    // The undefined bytes must not clash with the characters the code page does define.
    EXPECT_EQ(WideToAnsi(L"\u0160\u0161\u017D\u2122"), "\x8A\x9A\x8E\x99");
}

// One row: wide text holding characters the code page lacks, and the bytes expected, with one '?'
// for each such character.
struct LossyCase {
    const wchar_t* text;
    const char* expected;
};

class AnsiLossy : public testing::TestWithParam<LossyCase> {};

TEST_P(AnsiLossy, BecomesQuestionMark) {
    bool lossy = false;
    EXPECT_EQ(WideToAnsi(GetParam().text, &lossy), GetParam().expected);
    EXPECT_TRUE(lossy);
}

// U+0080 is lossy even though U+0081 round-trips, because its byte 0x80 already stands for U+20AC;
// a character beyond the BMP still gives a single '?'.
INSTANTIATE_TEST_SUITE_P(Table, AnsiLossy,
                         testing::Values(LossyCase{L"a\u4E2Db", "a?b"},    // CJK
                                         LossyCase{L"\u0100", "?"},        // no best fit
                                         LossyCase{L"x\U0001F600", "x?"},  // beyond the BMP
                                         LossyCase{L"\u0080", "?"},        // C1 not in 1252
                                         LossyCase{L"\u20AC\u03A9", "\x80?"}));

// The flag is cleared when nothing is lost; the call without a flag still replaces the missing
// character.
TEST(Ansi, LossyIsClearedWhenNothingWasLost) {
    bool lossy = true;
    EXPECT_EQ(WideToAnsi(L"content.xml", &lossy), "content.xml");
    EXPECT_FALSE(lossy);
    EXPECT_EQ(WideToAnsi(L"\u4E2D"), "?");  // no flag wanted
}

TEST(Ascii, UpperCasesOnlyAToZ) {
    EXPECT_EQ(platform::AsciiUpper(L"d:/out/rec_a.odt"), L"D:/OUT/REC_A.ODT");
    // '`' and '{' sit just outside a-z in ASCII, and '@' and '[' just outside A-Z, so they test
    // the range ends; é, ÿ and dotless ı have upper-case forms but must stay as they are.
    EXPECT_EQ(platform::AsciiUpper(L"\u00e9\u00ff\u0131{`@[az"), L"\u00e9\u00ff\u0131{`@[AZ");
}

TEST(Paths, TrailingSeparator) {
#ifdef _WIN32
    // On Windows '/' counts as a separator too, so "C:/Temp/" gains nothing, and "C:\\" already
    // ends in one.
    EXPECT_EQ(platform::WithTrailingSep(L"C:\\Temp"), L"C:\\Temp\\");
    EXPECT_EQ(platform::WithTrailingSep(L"C:\\"), L"C:\\");
    EXPECT_EQ(platform::WithTrailingSep(L"C:/Temp/"), L"C:/Temp/");
#else
    EXPECT_EQ(platform::WithTrailingSep(L"/tmp"), L"/tmp/");
    EXPECT_EQ(platform::WithTrailingSep(L"/tmp/"), L"/tmp/");
    EXPECT_EQ(platform::WithTrailingSep(L"/"), L"/");
#endif
    EXPECT_EQ(platform::WithTrailingSep(L""), L"");  // never the root by accident
}

TEST(Utf8, ValidTextConvertsBothWays) {
    const std::wstring text = L"Gr\u00FC\u00DFe/\u4E2D\u6587/\U0001F600.odt";
    // The literal is split so the 'e' is not read as part of the \x9F hex escape.
    const std::string bytes =
        "Gr\xC3\xBC\xC3\x9F"
        "e/\xE4\xB8\xAD\xE6\x96\x87/\xF0\x9F\x98\x80.odt";
    EXPECT_EQ(ToNative(text), bytes);
    EXPECT_EQ(FromNative(bytes), text);
}

class Utf8Invalid : public testing::TestWithParam<const char*> {};

// The bytes come back unchanged, and every surrogate in the wide form is one of the U+DC80..U+DCFF
// escapes that ToNative turns back into a single byte.
TEST_P(Utf8Invalid, BytesSurviveTheRoundTrip) {
    const std::string bytes = GetParam();
    const std::wstring wide = FromNative(bytes);
    EXPECT_EQ(ToNative(wide), bytes);
    for (const wchar_t c : wide) {
        EXPECT_TRUE(c < 0xD800 || c > 0xDFFF || (c >= 0xDC80 && c <= 0xDCFF));
    }
}

// Split literals keep the next letter out of a hex escape; "\xED\xB2\x80" would decode to U+DC80
// itself, so it must be escaped byte by byte, or ToNative would return the single byte 0x80.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Invalid,
                         testing::Values("\xFF",
                                         "a\x80"
                                         "b",
                                         "\xC3",                             // truncated sequence
                                         "\xC3(", "\xC0\xAF",                // overlong '/'
                                         "\xE0\x80\xAF",                     // overlong, 3 bytes
                                         "\xED\xA0\x80",                     // a surrogate
                                         "\xED\xB2\x80",                     // looks like an escape
                                         "\xF4\x90\x80\x80",                 // beyond U+10FFFF
                                         "\xF0\x9F\x98", "\xE9t\xE9.odt"));  // Latin-1 name

TEST(Utf8, InvalidByteBecomesItsEscape) {
    // An escape is 0xDC00 plus the byte: 0xE9 gives 0xDCE9, while the valid 'a' decodes as itself.
    EXPECT_EQ(FromNative("a\xE9"), std::wstring(L"a\xDCE9"));
}

TEST(Utf8, UnencodableCharactersDoNotVanish) {
    // A lone surrogate outside the escape range has no UTF-8 form.
    EXPECT_EQ(ToNative(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

#ifdef _WIN32
// On Windows wchar_t holds UTF-16 units, so one character beyond the BMP is two units that must be
// converted as a whole, to and from four UTF-8 bytes.
TEST(Utf16, SurrogatePairsAreOneCharacter) {
    const std::wstring face = L"\U0001F600";  // a surrogate pair
    ASSERT_EQ(face.size(), 2u);
    EXPECT_EQ(ToNative(face), "\xF0\x9F\x98\x80");
    EXPECT_EQ(FromNative("\xF0\x9F\x98\x80"), face);
    // Lone halves have no UTF-8 form, whichever comes first.
    EXPECT_EQ(ToNative(std::wstring{face[1], face[0]}), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // One character the code page lacks: one '?'.
    bool lossy = false;
    EXPECT_EQ(WideToAnsi(L"a" + face + L"b", &lossy), "a?b");
    EXPECT_TRUE(lossy);
}

TEST(Paths, RootsOfWindowsPaths) {
    // The root runs up to and including the first separator after the drive or share: "C:\\" is 3,
    // and "\\\\server\\share\\" is 2+6+1+5+1 = 15.
    EXPECT_EQ(platform::RootLength(L"C:\\Docs\\a.odt"), 3u);
    EXPECT_EQ(platform::RootLength(L"c:/Docs"), 3u);
    EXPECT_EQ(platform::RootLength(L"\\Docs"), 1u);
    EXPECT_EQ(platform::RootLength(L"\\\\server\\share\\Docs"), 15u);
    EXPECT_EQ(platform::RootLength(L"\\\\server\\share"), 14u);
    // "\\\\?\\" plus "C:\\" gives 4+3 = 7; with UNC, "\\\\?\\UNC\\" (8) plus "server\\share\\"
    // (13) gives 21.
    EXPECT_EQ(platform::RootLength(L"\\\\?\\C:\\Docs"), 7u);
    EXPECT_EQ(platform::RootLength(L"\\\\?\\UNC\\server\\share\\x"), 21u);
    // A drive with no separator after it, a relative path, a server with no share and the empty
    // string all count as having no root.
    EXPECT_EQ(platform::RootLength(L"C:Docs"), 0u);
    EXPECT_EQ(platform::RootLength(L"Docs\\a.odt"), 0u);
    EXPECT_EQ(platform::RootLength(L"\\\\server"), 0u);
    EXPECT_EQ(platform::RootLength(L""), 0u);
}
#else
TEST(Paths, RootsOfPosixPaths) {
    EXPECT_EQ(platform::RootLength(L"/home/a.odt"), 1u);
    EXPECT_EQ(platform::RootLength(L"home/a.odt"), 0u);
    EXPECT_EQ(platform::RootLength(L""), 0u);
}

// The file is made with open and O_EXCL so its Latin-1 bytes reach the file system as they are;
// the single listing entry then carries the escaped name, and deleting through it must remove the
// real file, which access confirms.
TEST(Utf8, FileWithInvalidNameCanBeNamedAgain) {
    testsupport::TempDir dir;
    const std::string name = "caf\xE9.odt";  // Latin-1, not UTF-8
    const std::string native = ToNative(dir.Path()) + "/" + name;
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);

    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::ListFolder(dir.Path(), entries));
    ASSERT_EQ(entries.size(), 1u);
    const std::wstring path = platform::WithTrailingSep(dir.Path()) + entries[0].name;
    EXPECT_TRUE(platform::IsRegularFile(path));
    EXPECT_TRUE(platform::DeleteFile(path));
    EXPECT_NE(access(native.c_str(), F_OK), 0);
}
#endif

}  // namespace
