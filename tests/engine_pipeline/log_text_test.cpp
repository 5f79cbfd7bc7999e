// Names and paths as the log shows them: nothing in a name can start a line of its own or
// act on a terminal.
#include <gtest/gtest.h>

#include <string>

#include "engine/log_sink.h"

namespace {

struct Shown {
    std::wstring name;
    std::wstring shown;
};

TEST(ShownInLogTest, ControlCharactersAndRawBytesAreEscaped) {
    const Shown cases[] = {
        {L"Pictures/photo.png", L"Pictures/photo.png"},
        {L"a\nRepaired file name : /x", L"a\\x0ARepaired file name : /x"},
        {L"a\r\nb", L"a\\x0D\\x0Ab"},
        {L"\x1B]0;title\x07", L"\\x1B]0;title\\x07"},
        {L"del\x7F c1\x9B", L"del\\x7F c1\\x9B"},
        {L"tab\there", L"tab\\x09here"},
        // A byte that is no UTF-8, as the path conversion carries it.
        {std::wstring(L"bad") + wchar_t(0xDCFF), L"bad\\xFF"},
        {L"line\u2028sep\u202Eltr", L"line\\u2028sep\\u202Eltr"},
        {L"Bilder/Köln – 東京.png", L"Bilder/Köln – 東京.png"},
    };
    for (const Shown& c : cases) {
        EXPECT_EQ(engine::ShownInLog(c.name), c.shown);
    }
}

}  // namespace
