// Text of the content part recovered past damage to its deflate stream, and its return into
// the rewritten part.
//
// When a stream breaks, the salvage keeps the part up to the damage and, where decoding fell
// back into step after it, the stretches that follow. Those stretches begin and end in the
// middle of markup, and some of their bytes cannot be known (they were copied from the
// damaged stretch). What goes back into the document is what can be shown soundly: the
// paragraphs and headings that lie whole in a stretch, their unknown characters shown as
// U+FFFD, each checked to be well-formed on its own. In front of each stretch a paragraph of
// its own tells the reader that text was lost there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// One stretch of a member's data decoded after a gap.
struct RecoveredStretch {
    std::string bytes;
    // One flag per byte, 0 for a byte that could not be known; empty when every byte is.
    std::vector<std::uint8_t> known;
    // The likely value of a byte that could not be known, 0 where there is none; empty when
    // there are none. Decoded from bits near the damage that nothing vouches for, so it may
    // help tell the markup (a tag's name, its delimiters) but is never shown as text.
    std::vector<std::uint8_t> likely;
    // For each byte that could not be known, where it was copied from: unknown bytes with the
    // same origin are copies of one byte, so what the markup around one of them tells holds
    // for every other. UINT32_MAX for known bytes; empty when not worked out.
    std::vector<std::uint32_t> origin;
};

struct RecoveredText {
    std::vector<RecoveredStretch> stretches;
    // Where in the member the damage began, the member's expected size, and about how many
    // of its bytes are still missing: what the losses line tells.
    std::int64_t damagedAt = 0;
    std::int64_t expected = 0;
    std::int64_t lostBytes = 0;
};

// The text of the paragraph that stands where text was lost.
inline constexpr char kLostTextParagraph[] = "[Text lost here: this part of the file was damaged.]";

// The paragraphs and headings (text:p, text:h) that lie whole in the stretch, in order, as
// markup: unknown bytes and byte sequences that are not UTF-8 in their text become U+FFFD;
// an element with an unknown byte in its markup, or that is not well-formed with the
// namespaces that rootStartTag (the part's root start tag, as written) declares, is left out.
// Tags that the likely values of their unknown bytes make whole and well-formed are read
// with them; text never is. Where the shape of the markup tells an unknown byte (a
// paragraph's name or the delimiters between two paragraphs), the bytes copied from the same
// one are read so too; a paragraph read without them comes back where none read with them
// lies. Unknown bytes in a paragraph's text that may hide its end and
// the next one's start cut it in two there: what comes before them, and what comes after
// them up to an end tag, each come back as a paragraph of their own.
std::string WholeParagraphs(const RecoveredStretch& stretch, const std::string& rootStartTag);

// Puts the recovered text into the content part at `path`, a well-formed part whose body was
// cut at the damage: each stretch's paragraphs, behind a paragraph telling of the loss, go at
// the end of the body's text. Returns the number of paragraphs put in (not counting the
// marks); 0 and the part untouched when it has no place for them or cannot be read or
// written.
int InsertRecoveredText(const std::wstring& path, const RecoveredText& text);

// The same for a content part cut before its root element's start tag ended, which kept
// nothing to put the text into: the part at `path` is made anew around the recovered text.
// Its root declares the namespaces of the styles part's root in `packageFolder` (written by
// the same program) and, for prefixes that one leaves out, OpenDocument's usual ones, and the
// version that the styles part or else the manifest states. Returns the number of paragraphs
// put in; 0 and no part made when there are none.
int InsertRecoveredTextAnew(const std::wstring& path, const std::wstring& packageFolder,
                            const RecoveredText& text);

}  // namespace engine
