#include "engine/recovered_text.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/package_parts.h"
#include "platform/platform.h"

namespace engine {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";
// No paragraph of a real document comes near this; a longer "element" is garbage or runs on
// into a stretch that was cut, and the scan of it stays bounded.
constexpr std::size_t kMaxElementBytes = 1 << 20;
// The content part is read whole to put the text in; beyond this it is left as it is.
constexpr std::int64_t kMaxPartBytes = std::int64_t{512} << 20;

bool Known(const RecoveredStretch& s, std::size_t i) {
    return s.known.empty() || (i < s.known.size() && s.known[i] != 0);
}

// The length of the UTF-8 sequence at `at` when it is a valid one, else 0.
std::size_t Utf8Length(const std::string& t, std::size_t at) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
    const unsigned char c = b(at);
    if (c < 0x80) {
        return 1;
    }
    std::size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    if (at + n > t.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b(at + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

// Where the stretch's '<' and its known '>' are, in order, found once: a piece after a run
// that may end a paragraph looks at the same text again, and must not scan it again.
struct Delimiters {
    std::vector<std::size_t> opens;
    std::vector<std::size_t> closes;

    explicit Delimiters(const RecoveredStretch& s) {
        for (std::size_t i = 0; i < s.bytes.size(); ++i) {
            if (s.bytes[i] == '<') {
                opens.push_back(i);
            } else if (s.bytes[i] == '>' && Known(s, i)) {
                closes.push_back(i);
            }
        }
    }

    // The first position in `at` at or after i, npos when there is none.
    static std::size_t Next(const std::vector<std::size_t>& at, std::size_t i) {
        const auto it = std::lower_bound(at.begin(), at.end(), i);
        return it == at.end() ? std::string::npos : *it;
    }

    // The first known '>' at or after i, `to` when there is none before it.
    std::size_t CloseFrom(std::size_t i, std::size_t to) const {
        return std::min(to, Next(closes, i));
    }
};

// Text between tags: every run of unknown bytes, and every byte that does not begin a valid
// UTF-8 sequence, becomes one U+FFFD; control characters XML forbids become U+FFFD too.
void AppendText(const RecoveredStretch& s, const Delimiters& delimiters, std::size_t from,
                std::size_t to, std::string& out) {
    bool inUnknown = false;
    std::size_t i = from;
    while (i < to) {
        if (!Known(s, i)) {
            if (!inUnknown) {
                out += kReplacement;
            }
            inUnknown = true;
            ++i;
            // Bytes up to a known '>' after unknown ones, known or not, lie in a tag whose
            // '<' was one of the unknown bytes (a document writes '>' in text as "&gt;"):
            // they go with the unknown.
            if (const std::size_t gt = delimiters.CloseFrom(i, to); gt < to) {
                i = gt + 1;
            }
            continue;
        }
        inUnknown = false;
        const unsigned char c = static_cast<unsigned char>(s.bytes[i]);
        std::size_t n = Utf8Length(s.bytes, i);
        if (n > 0 && i + n <= to) {
            bool allKnown = true;
            for (std::size_t k = 1; k < n; ++k) {
                allKnown = allKnown && Known(s, i + k);
            }
            if (!allKnown) {
                n = 0;
            }
        } else {
            n = 0;
        }
        if (n == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(s.bytes, i, n);
        i += n;
    }
}

// Whether a paragraph or heading starts at `at`; its name may be followed by an unknown
// byte ('\0'), which may be the space before its attributes.
bool StartsElement(const std::string& t, std::size_t at) {
    for (const char* name : {"<text:p", "<text:h"}) {
        if (t.compare(at, 7, name) == 0 && at + 7 < t.size()) {
            const char next = t[at + 7];
            if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\n' ||
                next == '\r' || next == '\0') {
                return true;
            }
        }
    }
    return false;
}

// True when `element` is well-formed inside the part's root element, its namespaces bound.
bool WellFormedInRoot(const std::string& rootStartTag, const std::string& element) {
    std::string name = rootStartTag.substr(1);
    name = name.substr(0, name.find_first_of(" \t\r\n/>"));
    const std::string doc = rootStartTag + element + "</" + name + ">";
    XML_Parser parser = XML_ParserCreateNS("UTF-8", ' ');
    if (parser == nullptr) {
        return false;
    }
    const bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// True when one of the open elements may hold paragraphs of its own (a note's body, a
// frame's text box, a table cell, a comment).
bool CanHoldParagraphs(const std::vector<std::string>& open) {
    static const char* const kHolders[] = {"text:note-body",   "draw:text-box",
                                           "table:table-cell", "office:annotation",
                                           "text:list-item",   "text:section"};
    return std::any_of(open.begin(), open.end(), [](const std::string& name) {
        return std::any_of(std::begin(kHolders), std::end(kHolders),
                           [&](const char* holder) { return name == holder; });
    });
}

// Elements a document never nests in themselves.
bool IsNeverNested(const std::string& name) {
    return name == "text:span" || name == "text:a";
}

// Whether a start tag `name` cannot stand inside the open elements: a note inside a note, or
// a note's citation or body anywhere but right inside a note. Either shows that a note's
// start or end was lost in unknown bytes, so which text was the note's cannot be told; and
// LibreOffice refuses a document with a note inside a note.
bool BreaksNotes(const std::string& name, const std::vector<std::string>& open) {
    if (name == "text:note") {
        return std::find(open.begin(), open.end(), name) != open.end();
    }
    if (name == "text:note-citation" || name == "text:note-body") {
        return open.empty() || open.back() != "text:note";
    }
    return false;
}

// The name of the tag at t[lt..gt] (after "<" or "</"), when every byte of it is known and
// it is a plausible name, or when it is a paragraph's name followed by an unknown byte;
// empty otherwise.
std::string TagName(const RecoveredStretch& s, std::size_t lt, std::size_t gt) {
    const std::string& t = s.bytes;
    std::size_t i = lt + 1;
    if (i < gt && t[i] == '/') {
        ++i;
    }
    std::string name;
    for (; i < gt && t[i] != ' ' && t[i] != '/' && t[i] != '\t' && t[i] != '\n' && t[i] != '\r';
         ++i) {
        const char c = t[i];
        const bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' ||
                              c == '.';
        if (!Known(s, i) && (name == "text:p" || name == "text:h")) {
            return name;  // a paragraph's name, before what may be the space after it
        }
        if (!Known(s, i) || !nameChar) {
            return {};
        }
        name += c;
    }
    return name;
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '-' || c == '_' || c == '.';
}

// Whether the text s[from..to) shows the rest of a tag whose delimiters were unknown: a name
// with a document's namespace prefix right after unknown bytes (a '/' between them or not),
// in known bytes that are shown as text ("Staatsb##text:p##t#t"; the known bytes up to a '>'
// are a tag's tail, never shown). Text that names an element does so between known bytes.
bool HoldsTagRemnant(const RecoveredStretch& s, const Delimiters& delimiters, std::size_t from,
                     std::size_t to) {
    static const char* const kPrefixes[] = {
        "text", "style",     "draw",    "office",       "table", "fo",   "svg",    "xlink", "loext",
        "dc",   "meta",      "number",  "chart",        "dr3d",  "form", "script", "math",  "field",
        "of",   "officeooo", "calcext", "presentation", "anim",  "smil", "config", "xhtml"};
    const std::string& t = s.bytes;
    for (std::size_t i = from; i < to; ++i) {
        if (Known(s, i)) {
            continue;
        }
        if (const std::size_t gt = delimiters.CloseFrom(i, to); gt < to) {
            i = gt;
            continue;  // in a tag up to its '>', never shown (as in AppendText)
        }
        std::size_t next = i + 1;
        while (next < to && !Known(s, next)) {
            ++next;
        }
        i = next - 1;
        std::size_t end = next;
        while (end < to && Known(s, end) && t[end] != '>' && t[end] != '<') {
            ++end;
        }
        const std::size_t name = next < end && t[next] == '/' ? next + 1 : next;
        for (const char* prefix : kPrefixes) {
            const std::size_t n = std::char_traits<char>::length(prefix);
            if (name + n + 1 < end && t.compare(name, n, prefix) == 0 && t[name + n] == ':' &&
                t[name + n + 1] >= 'a' && t[name + n + 1] <= 'z') {
                return true;
            }
        }
    }
    return false;
}

// Unknown bytes (with the known ones that go with them as a tag's) enough to hide one
// paragraph's end and the next one's start.
constexpr std::size_t kRunThatMayEndAParagraph = sizeof("</text:p><text:p>") - 1;

// A run of unknown bytes in text, with the bytes that go with them up to a known '>' (see
// AppendText; there may be unknown bytes among those): [from, to), and the last unknown
// byte in it.
struct UnknownRun {
    std::size_t from;
    std::size_t to;
    std::size_t lastUnknown;
};

// The first run in s[from..to) that may hide a paragraph's end and the next one's start;
// {to, to, to} when there is none.
UnknownRun RunThatMayEndAParagraph(const RecoveredStretch& s, const Delimiters& delimiters,
                                   std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (Known(s, i)) {
            continue;
        }
        UnknownRun run{i, i, i};
        std::size_t unknown = 0;
        std::size_t tags = 0;
        while (run.to < to && !Known(s, run.to)) {
            run.lastUnknown = run.to++;
            if (const std::size_t gt = delimiters.CloseFrom(run.to, to); gt < to) {
                for (std::size_t k = run.to; k < gt; ++k) {
                    unknown += Known(s, k) ? 0 : 1;
                }
                run.to = gt + 1;
                ++tags;
            }
            ++unknown;
        }
        // The unknown bytes, with the '>' of a tag they end, may be that much markup; or the
        // known ones show the ends of more than one tag, or a paragraph's name.
        const std::string_view bytes(s.bytes.data() + run.from, run.to - run.from);
        if (unknown + tags >= kRunThatMayEndAParagraph || tags > 1 ||
            bytes.find("text:p") != std::string_view::npos ||
            bytes.find("text:h") != std::string_view::npos) {
            return run;
        }
        i = run.to;
    }
    return {to, to, to};
}

// The whole element that starts at `at`, its text cleaned; false when it has an unknown byte
// in markup that cannot be mended, does not end within the stretch (or the size limit), or
// is not well-formed. A tag with unknown bytes is mended when its name is known: a start tag
// loses its attributes, an end tag closes the element open there. `resume` is where the
// search goes on, 0 when the element does not end.
//
// Unknown bytes in its text that may hide the paragraph's end and the start of another end
// it there: `paragraph` is then set to its name, and the text after them is taken (by a
// call with `paragraph` so set and `at` on the run's last unknown byte) as a paragraph of
// that name when it runs to an end tag without another such run; text between two such
// runs could be anything (the attributes of tags lost between them), and is left out.
bool TakeElement(const RecoveredStretch& s, std::size_t at, const std::string& rootStartTag,
                 std::string& element, std::size_t& resume, bool& remnant, std::size_t& reached,
                 std::string& paragraph, const Delimiters& delimiters) {
    // A tag longer than this with unknown bytes in it has likely run into the next tag.
    constexpr std::size_t kMaxMendedTag = 256;
    const std::string& t = s.bytes;
    const std::size_t end = std::min(t.size(), at + kMaxElementBytes);
    element.clear();
    resume = at + 1;
    std::vector<std::string> open;
    const std::string continued = std::exchange(paragraph, std::string());
    if (!continued.empty()) {
        element = "<" + continued + ">";
        open.push_back(continued);
    }
    std::size_t i = at;
    while (i < end) {
        const std::size_t lt = Delimiters::Next(delimiters.opens, i);
        const std::size_t textEnd = std::min(lt, end);
        UnknownRun run = RunThatMayEndAParagraph(s, delimiters, i, textEnd);
        if (run.from == at && !continued.empty()) {
            run = RunThatMayEndAParagraph(s, delimiters, run.to,
                                          textEnd);  // the run this piece follows
        }
        if (run.from < textEnd) {
            reached = run.to;
            if (CanHoldParagraphs(open)) {
                return false;  // which text was the note's (or the frame's) cannot be told
            }
            if (open.empty()) {
                return false;
            }
            paragraph = open.front();
            resume = run.lastUnknown;
            if (!continued.empty()) {
                return false;
            }
            AppendText(s, delimiters, i, run.from + 1, element);
            remnant = remnant || HoldsTagRemnant(s, delimiters, i, run.from + 1);
            while (!open.empty()) {
                element += "</" + open.back() + ">";
                open.pop_back();
            }
            return WellFormedInRoot(rootStartTag, element);
        }
        AppendText(s, delimiters, i, textEnd, element);
        remnant = remnant || HoldsTagRemnant(s, delimiters, i, textEnd);
        const std::size_t gt = lt >= end ? lt : t.find('>', lt);
        reached = std::min(gt, end);
        if (gt >= end) {
            resume = 0;
            return false;
        }
        if (!open.empty() && StartsElement(t, lt) && !CanHoldParagraphs(open)) {
            // A paragraph begins where none can: the ends before it were lost in unknown
            // bytes. This one ends there; a piece after unknown bytes that may have ended a
            // paragraph is taken only up to an end tag.
            if (!continued.empty()) {
                return false;
            }
            while (!open.empty()) {
                element += "</" + open.back() + ">";
                open.pop_back();
            }
            resume = lt;
            return WellFormedInRoot(rootStartTag, element);
        }
        bool unknown = false;
        for (std::size_t k = lt; k <= gt; ++k) {
            unknown = unknown || !Known(s, k) || t[k] == '\0';
        }
        const bool isEnd = gt > lt + 1 && t[lt + 1] == '/' && Known(s, lt + 1);
        const std::string name = TagName(s, lt, gt);
        if (gt > lt + 1 && (t[lt + 1] == '?' || t[lt + 1] == '!')) {
            return false;  // no comments, declarations or instructions inside a paragraph
        }
        if (unknown && gt - lt > kMaxMendedTag) {
            resume = gt + 1;
            return false;
        }
        if (isEnd) {
            // An end tag for an element further out closes the ones inside it too: their own
            // ends were lost in unknown bytes.
            const auto match = unknown ? open.end() : std::find(open.begin(), open.end(), name);
            if (open.empty()) {
                resume = gt + 1;
                return false;
            }
            if (!unknown && match == open.end()) {
                // It ends an element whose start was lost: nothing to close, and what was
                // lost with the start is shown.
                element += kReplacement;
                i = gt + 1;
                continue;
            }
            const std::size_t keep =
                unknown ? open.size() - 1 : static_cast<std::size_t>(match - open.begin());
            while (open.size() > keep) {
                element += "</" + open.back() + ">";
                open.pop_back();
            }
        } else if (name.empty()) {
            if (open.empty()) {
                resume = gt + 1;
                return false;
            }
            // A tag whose name was lost: it is left out, and shown as text lost.
            element += kReplacement;
            i = gt + 1;
            continue;
        } else if (BreaksNotes(name, open)) {
            return false;
        } else if (IsNeverNested(name) && std::find(open.begin(), open.end(), name) != open.end()) {
            // A span inside a span: the first one's end was lost in unknown bytes.
            while (open.back() != name) {
                element += "</" + open.back() + ">";
                open.pop_back();
            }
            element += "</" + open.back() + ">";
            open.pop_back();
            // The paragraph itself is never closed here: it is no span.
            i = lt;
            continue;  // the same tag again, now in its place
        } else if (unknown) {
            const bool empty = Known(s, gt - 1) && t[gt - 1] == '/';
            element += "<" + name + (empty ? "/>" : ">");
            if (!empty) {
                open.push_back(name);
            }
        } else {
            element.append(t, lt, gt - lt + 1);
            if (t[gt - 1] != '/') {
                open.push_back(name);
            }
        }
        i = gt + 1;
        if (open.empty()) {
            if (!WellFormedInRoot(rootStartTag, element)) {
                return false;
            }
            resume = i;
            return true;
        }
    }
    resume = 0;
    return false;
}

// Whether v[lt..gt] is a whole tag on its own: "<name", attributes name="value" (or with
// single quotes) apart by white space, an optional '/', and '>'; or "</name>".
bool WholeTag(const std::string& v, std::size_t lt, std::size_t gt) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t i = lt + 1;
    const bool isEnd = i < gt && v[i] == '/';
    i += isEnd ? 1 : 0;
    const std::size_t name = i;
    while (i < gt && IsNameChar(v[i])) {
        ++i;
    }
    if (i == name) {
        return false;
    }
    if (isEnd) {
        return i == gt;
    }
    for (;;) {
        const std::size_t space = i;
        while (i < gt && isSpace(v[i])) {
            ++i;
        }
        if (i == gt || (v[i] == '/' && i + 1 == gt)) {
            return true;
        }
        const std::size_t attribute = i;
        while (i < gt && IsNameChar(v[i])) {
            ++i;
        }
        if (space == attribute || i == attribute || i + 1 >= gt || v[i] != '=' ||
            (v[i + 1] != '"' && v[i + 1] != '\'')) {
            return false;
        }
        const char quote = v[i + 1];
        const std::size_t close =
            static_cast<std::size_t>(std::find(v.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                               v.begin() + static_cast<std::ptrdiff_t>(gt), quote) -
                                     v.begin());
        if (close >= gt) {
            return false;
        }
        i = close + 1;
    }
}

// Takes the likely values of the unknown bytes of each tag that they make whole: read with
// them, a tag from '<' to '>' with no byte left unknown that is well-formed on its own. Only
// its delimiters and its name are taken: attributes stay as they are, so a tag that had any
// unknown byte among them loses them all when it is mended (a likely link target or count of
// spaces would be shown to the reader). A tag's '>' is taken so only where what follows reads
// as text up to the next '<' (no '>' in it, as a document writes that as "&gt;"): otherwise
// it ended a tag too early, and the rest of that tag would show as text. Outside such tags
// unknown bytes stay unknown: text is shown only as decoded from intact bits. Returns the
// positions taken, in order.
std::vector<std::size_t> MarkupFromLikelyBytes(RecoveredStretch& s) {
    // A tag longer than this is not read with likely values (see kMaxMendedTag).
    constexpr std::size_t kMaxLikelyTag = 256;
    std::vector<std::size_t> taken;
    if (s.known.empty() || s.likely.empty()) {
        s.likely.clear();
        return taken;
    }
    const std::size_t n = s.bytes.size();
    // The stretch read with the likely values; 0 where a byte is neither known nor likely.
    std::string v = s.bytes;
    std::vector<std::uint8_t> readable(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (s.known[i] == 0) {
            const std::uint8_t likely = i < s.likely.size() ? s.likely[i] : 0;
            v[i] = static_cast<char>(likely);
            readable[i] = likely != 0 ? 1 : 0;
        }
    }
    for (std::size_t lt = v.find('<'); lt != std::string::npos; lt = v.find('<', lt + 1)) {
        const std::size_t gt = v.find_first_of("<>", lt + 1);
        if (gt == std::string::npos || v[gt] != '>' || gt - lt > kMaxLikelyTag) {
            continue;
        }
        bool whole = true;
        bool filled = false;
        for (std::size_t k = lt; k <= gt && whole; ++k) {
            whole = readable[k] != 0;
            filled = filled || s.known[k] == 0;
        }
        if (!whole || !filled || !WholeTag(v, lt, gt)) {
            continue;
        }
        if (s.known[lt] == 0) {
            // Known bytes between an unknown one and a likely '<' may be the head of a tag
            // whose own '<' stayed unknown: with a '<' taken here they would show as text.
            std::size_t k = lt;
            while (k > 0 && s.known[k - 1] != 0 && s.bytes[k - 1] != '<' && s.bytes[k - 1] != '>') {
                --k;
            }
            if (k < lt && k > 0 && s.known[k - 1] == 0) {
                continue;
            }
        }
        if (s.known[gt] == 0) {
            std::size_t k = gt + 1;
            while (k < n && s.known[k] != 0 && s.bytes[k] != '<' && s.bytes[k] != '>') {
                ++k;
            }
            if (k < n && (s.known[k] == 0 || s.bytes[k] != '<')) {
                continue;
            }
        }
        // The delimiters, the name, and the '/' of an empty element.
        std::size_t nameEnd = lt + 1;
        while (nameEnd < gt && v[nameEnd] != ' ' && v[nameEnd] != '\t' && v[nameEnd] != '\n' &&
               v[nameEnd] != '\r' && !(v[nameEnd] == '/' && nameEnd > lt + 1)) {
            ++nameEnd;
        }
        for (std::size_t k = lt; k <= gt; ++k) {
            const bool part = k < nameEnd || k == gt || (k + 1 == gt && v[k] == '/');
            if (part && s.known[k] == 0) {
                s.bytes[k] = v[k];
                s.known[k] = 1;
                taken.push_back(k);
            }
        }
    }
    s.likely.clear();
    return taken;
}

// Whether a byte may be `c` in a stretch: it is, or it could not be known.
bool Maybe(const RecoveredStretch& s, std::size_t i, char c) {
    return i < s.bytes.size() && (!Known(s, i) || s.bytes[i] == c);
}

void Restore(RecoveredStretch& s, std::size_t i, char c) {
    if (!s.known.empty() && s.known[i] == 0) {
        s.bytes[i] = c;
        s.known[i] = 1;
    }
}

// The known paragraph names of the stretch ("text:p", "text:h"), each followed by a byte that
// cannot go on a longer name.
std::vector<std::size_t> ParagraphNames(const RecoveredStretch& s) {
    std::vector<std::size_t> found;
    const std::string& t = s.bytes;
    for (std::size_t at = 0; (at = t.find("text:", at)) != std::string::npos; ++at) {
        if (at + 6 >= t.size() || (t[at + 5] != 'p' && t[at + 5] != 'h')) {
            continue;
        }
        bool known = true;
        for (std::size_t k = at; k < at + 6; ++k) {
            known = known && Known(s, k);
        }
        if (known && (!Known(s, at + 6) || !IsNameChar(t[at + 6]))) {
            found.push_back(at);
        }
    }
    return found;
}

// Paragraph names whose prefix copies left unknown: a known '<' or "</", five bytes that may
// be "text:" with one of them unknown, and a known 'p' or 'h' followed by what may end a name.
// No other element of a document is named so (draw:a, draw:g, text:a and text:s end in other
// letters), so the five bytes can be nothing but "text:".
std::vector<std::pair<std::size_t, char>> ParagraphNamesByShape(const RecoveredStretch& s) {
    std::vector<std::pair<std::size_t, char>> restored;
    if (s.known.empty()) {
        return restored;
    }
    static constexpr char kPrefix[] = "text:";
    const std::string& t = s.bytes;
    for (std::size_t lt = 0; (lt = t.find('<', lt)) != std::string::npos; ++lt) {
        if (!Known(s, lt)) {
            continue;
        }
        const std::size_t name =
            Known(s, lt + 1) && lt + 1 < t.size() && t[lt + 1] == '/' ? lt + 2 : lt + 1;
        if (name + 6 >= t.size() || !Known(s, name + 5) ||
            (t[name + 5] != 'p' && t[name + 5] != 'h')) {
            continue;
        }
        const char after = t[name + 6];
        if (Known(s, name + 6) && after != ' ' && after != '>' && after != '/' && after != '\t' &&
            after != '\n' && after != '\r') {
            continue;
        }
        bool fits = true;
        bool unknown = false;
        for (std::size_t k = 0; k < 5 && fits; ++k) {
            fits = Maybe(s, name + k, kPrefix[k]);
            unknown = unknown || !Known(s, name + k);
        }
        if (fits && unknown) {
            for (std::size_t k = 0; k < 5; ++k) {
                if (!Known(s, name + k)) {
                    restored.emplace_back(name + k, kPrefix[k]);
                }
            }
        }
    }
    return restored;
}

// The delimiters of the stretch's paragraphs that copies from before the gap left unknown,
// and what each is, in order. Text after a gap is mostly copied, and so is markup: the "</"
// and "><" between paragraphs and the '>' that ends a start tag are copies of earlier ones
// and often unknown, while the names between them were written out again. They are put back
// only where the shape allows one reading: an end tag's name followed after exactly two
// bytes by the next paragraph's name ("</text:p><text:p"), and in that start tag, a space
// after its name before an attribute and its '>' after the closing quote of its last one.
std::vector<std::pair<std::size_t, char>> ParagraphDelimiters(const RecoveredStretch& s) {
    std::vector<std::pair<std::size_t, char>> restored;
    if (s.known.empty()) {
        return restored;
    }
    const std::vector<std::size_t> names = ParagraphNames(s);
    const auto put = [&](std::size_t i, char c) {
        if (!Known(s, i) && (restored.empty() || restored.back().first != i)) {
            restored.emplace_back(i, c);
        }
    };
    for (std::size_t n = 0; n + 1 < names.size(); ++n) {
        const std::size_t end = names[n];
        const std::size_t start = names[n + 1];
        if (start != end + 8 || end < 2 || !Maybe(s, end - 2, '<') || !Maybe(s, end - 1, '/') ||
            !Maybe(s, end + 6, '>') || !Maybe(s, end + 7, '<')) {
            continue;
        }
        put(end - 2, '<');
        put(end - 1, '/');
        put(end + 6, '>');
        // The start tag, when its end can be told: its name ends at its '>', or at a space
        // before an attribute, and its '>' follows the closing quote of its last attribute
        // (a quote followed by another attribute, "name=", is not the last). Otherwise its
        // '<' stays unknown, and the paragraph is not taken: its text would be taken for
        // the tag's.
        const std::size_t after = start + 6;
        std::size_t close = std::string::npos;
        if (Known(s, after) && s.bytes[after] == '>') {
            close = after;
        } else if (Maybe(s, after, ' ') && after + 1 < s.bytes.size() && Known(s, after + 1) &&
                   IsNameChar(s.bytes[after + 1])) {
            const std::size_t limit = std::min(s.bytes.size(), after + 256);
            for (std::size_t q = after + 1; q < limit; ++q) {
                if (Known(s, q) && (s.bytes[q] == '>' || s.bytes[q] == '<')) {
                    close = s.bytes[q] == '>' ? q : close;
                    break;
                }
                if (Known(s, q) || !Known(s, q - 1) ||
                    (s.bytes[q - 1] != '"' && s.bytes[q - 1] != '\'')) {
                    continue;
                }
                // A known quote followed by an unknown byte. It closes a value only after a
                // known quote that follows a known '=' and opens it, with the quotes before
                // that one in pairs: a quote after '=' opens a value, and the quote of an
                // element inside the paragraph whose '<' was lost closes no value of the
                // paragraph's.
                const char quote = s.bytes[q - 1];
                std::size_t open = q - 2;
                while (open > after &&
                       !(Known(s, open) && (s.bytes[open] == quote || s.bytes[open] == '<' ||
                                            s.bytes[open] == '>'))) {
                    --open;
                }
                if (open <= after + 1 || s.bytes[open] != quote || !Known(s, open - 1) ||
                    s.bytes[open - 1] != '=' ||
                    std::count_if(s.bytes.begin() + static_cast<std::ptrdiff_t>(after),
                                  s.bytes.begin() + static_cast<std::ptrdiff_t>(open),
                                  [](char c) { return c == '"' || c == '\''; }) %
                            2 !=
                        0) {
                    break;
                }
                std::size_t k = q + 1;
                while (k < limit && Known(s, k) && IsNameChar(s.bytes[k])) {
                    ++k;
                }
                if (k > q + 1 && k < limit && Known(s, k) && s.bytes[k] == '=') {
                    continue;  // another attribute
                }
                // What follows must tell text from the rest of the tag: not an unknown byte
                // (it may be the '>' after a '/' that ends an empty paragraph), nor a name
                // whose end is unknown (the '=' of another attribute may be).
                if (k >= limit || !Known(s, k) ||
                    (k == q + 1 && (s.bytes[k] == '>' || s.bytes[k] == '/'))) {
                    break;
                }
                close = q;
                break;
            }
        }
        if (close == std::string::npos) {
            continue;
        }
        put(end + 7, '<');
        put(after, close == after ? '>' : ' ');
        put(close, '>');
    }
    std::sort(restored.begin(), restored.end());
    return restored;
}

// Whether the character data of an element holds what reads as markup: a namespace prefix
// of the document's or an attribute's '="'. Text made of a tag whose delimiters were lost
// reads so.
bool TextLooksLikeMarkup(const std::string& element) {
    static const char* const kMarks[] = {"text:", "style:", "draw:",  "office:",    "table:", "fo:",
                                         "svg:",  "xlink:", "loext:", "officeooo:", "=\"",    "='"};
    std::size_t i = 0;
    while (i < element.size()) {
        const std::size_t lt = element.find('<', i);
        const std::string text = element.substr(i, lt == std::string::npos ? lt : lt - i);
        for (const char* mark : kMarks) {
            // A prefix counts where a word begins ("info:" holds no "fo:").
            for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; ++at) {
                const unsigned char before =
                    at > 0 ? static_cast<unsigned char>(text[at - 1]) : ' ';
                if (mark[0] == '=' || !std::isalnum(before)) {
                    return true;
                }
            }
        }
        if (lt == std::string::npos) {
            break;
        }
        const std::size_t gt = element.find('>', lt);
        i = gt == std::string::npos ? element.size() : gt + 1;
    }
    return false;
}

// Whether an element holds character data besides white space and U+FFFD.
bool HasKnownText(const std::string& element) {
    bool inTag = false;
    for (std::size_t i = 0; i < element.size(); ++i) {
        const char c = element[i];
        if (c == '<' || c == '>') {
            inTag = c == '<';
        } else if (inTag || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        } else if (element.compare(i, 3, kReplacement) == 0) {
            i += 2;
        } else {
            return true;
        }
    }
    return false;
}

// Whether an element holds character data.
bool HasText(const std::string& element) {
    bool inTag = false;
    for (const char c : element) {
        if (c == '<' || c == '>') {
            inTag = c == '<';
        } else if (!inTag) {
            return true;
        }
    }
    return false;
}

bool ReadWhole(const std::wstring& path, std::string& text) {
    platform::File in = platform::File::OpenRead(path);
    const std::int64_t size = in.IsOpen() ? in.Size() : -1;
    if (size <= 0 || size > kMaxPartBytes) {
        return false;
    }
    text.resize(static_cast<std::size_t>(size));
    return in.ReadAt(0, text.data(), text.size()) == size;
}

// The namespaces a content part's root declares, by prefix, when nothing better is known:
// OpenDocument's own and those its main writers add.
constexpr std::pair<const char*, const char*> kUsualNamespaces[] = {
    {"office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {"style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
    {"text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {"table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
    {"draw", "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"},
    {"fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
    {"xlink", "http://www.w3.org/1999/xlink"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"meta", "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"},
    {"number", "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"},
    {"svg", "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"},
    {"chart", "urn:oasis:names:tc:opendocument:xmlns:chart:1.0"},
    {"dr3d", "urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0"},
    {"math", "http://www.w3.org/1998/Math/MathML"},
    {"form", "urn:oasis:names:tc:opendocument:xmlns:form:1.0"},
    {"script", "urn:oasis:names:tc:opendocument:xmlns:script:1.0"},
    {"ooo", "http://openoffice.org/2004/office"},
    {"ooow", "http://openoffice.org/2004/writer"},
    {"oooc", "http://openoffice.org/2004/calc"},
    {"dom", "http://www.w3.org/2001/xml-events"},
    {"xforms", "http://www.w3.org/2002/xforms"},
    {"xsd", "http://www.w3.org/2001/XMLSchema"},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
    {"rpt", "http://openoffice.org/2005/report"},
    {"of", "urn:oasis:names:tc:opendocument:xmlns:of:1.2"},
    {"xhtml", "http://www.w3.org/1999/xhtml"},
    {"grddl", "http://www.w3.org/2003/g/data-view#"},
    {"officeooo", "http://openoffice.org/2009/office"},
    {"tableooo", "http://openoffice.org/2009/table"},
    {"drawooo", "http://openoffice.org/2010/draw"},
    {"calcext", "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"},
    {"loext", "urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0"},
    {"field", "urn:openoffice:names:experimental:ooo-ms-interop:xmlns:field:1.0"},
    {"formx", "urn:openoffice:names:experimental:ooxml-odf-interop:xmlns:form:1.0"},
    {"css3t", "http://www.w3.org/TR/css3-text/"},
};

// A part's root start tag is near its beginning.
constexpr std::size_t kRootHeadBytes = 64 * 1024;

// The namespace declarations (prefix, then the value as written, quotes included) of a start
// tag, as written.
std::vector<std::pair<std::string, std::string>> Declarations(const std::string& tag) {
    std::vector<std::pair<std::string, std::string>> found;
    for (std::size_t at = 0; (at = tag.find("xmlns:", at)) != std::string::npos;) {
        const bool separate = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\n' ||
                                         tag[at - 1] == '\t' || tag[at - 1] == '\r');
        at += 6;
        const std::size_t equals = tag.find('=', at);
        if (!separate || equals == std::string::npos || equals + 1 >= tag.size()) {
            continue;
        }
        const char quote = tag[equals + 1];
        const std::size_t end = tag.find(quote, equals + 2);
        if ((quote != '"' && quote != '\'') || end == std::string::npos) {
            continue;
        }
        const std::string prefix = tag.substr(at, equals - at);
        const std::string value = tag.substr(equals + 2, end - equals - 2);
        if (!prefix.empty() && prefix.find_first_of(" \t\r\n<>\"'&") == std::string::npos &&
            value.find_first_of("<&") == std::string::npos) {
            found.emplace_back(prefix, tag.substr(equals + 1, end - equals));
        }
        at = end;
    }
    return found;
}

// The start tag of the root element `open` ("<office:document-styles"), as written near the
// beginning of the file at `path`; empty when there is none.
std::string RootStartTag(const std::wstring& path, const char* open) {
    platform::File in = platform::File::OpenRead(path);
    if (!in.IsOpen()) {
        return {};
    }
    std::string head(kRootHeadBytes, '\0');
    head.resize(static_cast<std::size_t>(
        std::max<std::int64_t>(0, in.ReadAt(0, head.data(), head.size()))));
    const std::size_t at = head.find(open);
    const std::size_t end = at == std::string::npos ? at : head.find('>', at);
    return end == std::string::npos ? std::string() : head.substr(at, end - at + 1);
}

// The value of attribute `name` in a start tag, quotes included, as written; empty when the
// tag has none that is plain text.
std::string AttributeValue(const std::string& tag, const std::string& name) {
    for (std::size_t at = 0; (at = tag.find(name + "=", at)) != std::string::npos; ++at) {
        const std::size_t open = at + name.size() + 1;
        if (at == 0 ||
            (tag[at - 1] != ' ' && tag[at - 1] != '\n' && tag[at - 1] != '\t' &&
             tag[at - 1] != '\r') ||
            open >= tag.size() || (tag[open] != '"' && tag[open] != '\'')) {
            continue;
        }
        const std::size_t close = tag.find(tag[open], open + 1);
        if (close == std::string::npos) {
            return {};
        }
        const std::string value = tag.substr(open, close - open + 1);
        return value.find_first_of("<&", 1) == std::string::npos ? value : std::string();
    }
    return {};
}

// A stretch with bytes put back: the names and delimiters of paragraphs that their shape
// tells, then the likely values of bytes inside tags, and where it differs from the one it
// was made from.
struct Mended {
    std::optional<RecoveredStretch> copy;  // made only when a byte was put back
    std::vector<std::size_t> at;           // bytes put back by shape or likely value, in order
    bool copied = false;                   // bytes were put back as copies of those
};

// Puts back what the shape of the stretch's paragraphs tells (see ParagraphNamesByShape and
// ParagraphDelimiters). With `copies`, a byte put back tells the value of every unknown byte
// copied from the same one (RecoveredStretch::origin), which may show more names and
// delimiters: so again, a few times. An origin told two values in one round was told wrong
// somewhere: its bytes keep what their own shape tells, and tell the others nothing. Likely
// values are read after that, and only where a tag is still not whole.
Mended Mend(const RecoveredStretch& original, bool copies) {
    Mended m;
    std::optional<RecoveredStretch>& copy = m.copy;
    // The stretch's unknown bytes by origin.
    std::vector<std::pair<std::uint32_t, std::size_t>> byOrigin;
    if (copies) {
        for (std::size_t i = 0; i < original.origin.size(); ++i) {
            if (original.known[i] == 0 && original.origin[i] != UINT32_MAX) {
                byOrigin.emplace_back(original.origin[i], i);
            }
        }
        std::sort(byOrigin.begin(), byOrigin.end());
    }
    const auto sameOrigin = [](const auto& a, const auto& b) { return a.first < b.first; };
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        const RecoveredStretch& now = copy ? *copy : original;
        std::vector<std::pair<std::size_t, char>> restored = ParagraphNamesByShape(now);
        const std::vector<std::pair<std::size_t, char>> delimiters = ParagraphDelimiters(now);
        restored.insert(restored.end(), delimiters.begin(), delimiters.end());
        if (restored.empty()) {
            break;
        }
        if (!copy) {
            copy = original;
        }
        std::vector<std::pair<std::uint32_t, char>> told;
        if (copies) {
            for (const auto& [at, c] : restored) {
                if (original.origin[at] != UINT32_MAX) {
                    told.emplace_back(original.origin[at], c);
                }
            }
            std::sort(told.begin(), told.end());
            told.erase(std::unique(told.begin(), told.end()), told.end());
        }
        bool more = false;
        for (const auto& [at, c] : restored) {
            if (Known(*copy, at)) {
                continue;
            }
            Restore(*copy, at, c);
            m.at.push_back(at);
            more = true;
            const std::uint32_t origin = copies ? original.origin[at] : UINT32_MAX;
            if (origin == UINT32_MAX) {
                continue;
            }
            const auto values = std::equal_range(told.begin(), told.end(),
                                                 std::make_pair(origin, '\0'), sameOrigin);
            if (values.second - values.first != 1) {
                continue;
            }
            const auto same = std::equal_range(byOrigin.begin(), byOrigin.end(),
                                               std::make_pair(origin, std::size_t{0}), sameOrigin);
            for (auto it = same.first; it != same.second; ++it) {
                if (!Known(*copy, it->second)) {
                    Restore(*copy, it->second, c);
                    m.copied = true;
                }
            }
        }
        if (!more) {
            break;
        }
    }
    if (!original.likely.empty()) {
        if (!copy) {
            copy = original;
        }
        const std::vector<std::size_t> taken = MarkupFromLikelyBytes(*copy);
        m.at.insert(m.at.end(), taken.begin(), taken.end());
    }
    std::sort(m.at.begin(), m.at.end());
    return m;
}

// A paragraph or heading taken from a stretch, and the stretch's bytes it was read from.
struct TakenElement {
    std::size_t from = 0;
    std::size_t to = 0;
    std::string markup;
};

// The paragraphs and headings that lie whole in a mended stretch (see WholeParagraphs).
std::vector<TakenElement> Elements(const RecoveredStretch& original, const Mended& mended,
                                   const std::string& rootStartTag) {
    const RecoveredStretch& stretch = mended.copy ? *mended.copy : original;
    const std::vector<std::size_t>& mendedAt = mended.at;
    std::vector<TakenElement> out;
    std::string element;
    const std::string& t = stretch.bytes;
    std::size_t at = 0;
    // An element that fails late is looked at again from each start inside it: bounded, so
    // that starts nested deep in one that fails stay linear.
    const std::size_t mostWork = 8 * t.size() + kMaxElementBytes;
    std::size_t work = 0;
    // The name of the paragraph whose text goes on at `at`, after unknown bytes that may have
    // ended it; empty when the search is for the next paragraph's start.
    std::string paragraph;
    const Delimiters marks(stretch);
    while (!paragraph.empty() || (at = t.find('<', at)) != std::string::npos) {
        if (paragraph.empty() && !StartsElement(t, at)) {
            ++at;
            continue;
        }
        std::size_t resume = at + 1;
        bool remnant = false;
        std::size_t reached = at;
        const bool piece = !paragraph.empty();
        const bool taken = TakeElement(stretch, at, rootStartTag, element, resume, remnant, reached,
                                       paragraph, marks);
        // A piece of a paragraph that unknown bytes cut shows some of its text, or nothing.
        const bool bare = (piece || !paragraph.empty()) && !HasKnownText(element);
        work += reached - at;
        if (taken) {
            // An element whose delimiters were put back, or whose tags were read with likely
            // values, is taken only when nothing in its text reads as markup: its inner tags
            // may have lost their delimiters too. In any element, the rest of a tag shown as
            // text would be text the document never had.
            const auto from = std::lower_bound(mendedAt.begin(), mendedAt.end(), at);
            const bool isMended = from != mendedAt.end() && *from < resume;
            if (!remnant && !bare &&
                (!isMended || (HasText(element) && !TextLooksLikeMarkup(element)))) {
                out.push_back({at, resume, element});
            }
        } else if (resume == 0) {
            // It runs on to the end of the stretch (or past any paragraph's size): whatever
            // follows lies inside it, and looking again from each later start would make the
            // search quadratic.
            break;
        }
        if (work > mostWork) {
            break;
        }
        at = resume;
    }
    return out;
}

}  // namespace

std::string WholeParagraphs(const RecoveredStretch& original, const std::string& rootStartTag) {
    const bool origins = original.origin.size() == original.bytes.size() && !original.known.empty();
    const Mended alone = Mend(original, false);
    std::vector<TakenElement> taken = Elements(original, alone, rootStartTag);
    if (origins) {
        // Bytes put back as copies of those their shape tells are the document's, but they
        // show pieces of tags whose other bytes stayed unknown too, where a run of unknown
        // bytes showed nothing, and a paragraph may then be read no more. So the stretch is
        // read both ways: every paragraph read with the copies, and those read without them
        // where no paragraph read with them lies.
        const Mended withCopies = Mend(original, true);
        if (withCopies.copied) {
            std::vector<TakenElement> both = Elements(original, withCopies, rootStartTag);
            // Both readings' elements come in order and apart.
            const std::size_t read = both.size();
            std::size_t k = 0;
            for (const TakenElement& e : taken) {
                while (k < read && both[k].to <= e.from) {
                    ++k;
                }
                if (k == read || e.to <= both[k].from) {
                    both.push_back(e);
                }
            }
            std::inplace_merge(
                both.begin(), both.begin() + static_cast<std::ptrdiff_t>(read), both.end(),
                [](const TakenElement& a, const TakenElement& b) { return a.from < b.from; });
            taken = std::move(both);
        }
    }
    std::string out;
    for (const TakenElement& e : taken) {
        out += e.markup;
    }
    return out;
}

int InsertRecoveredText(const std::wstring& path, const RecoveredText& text) {
    std::string part;
    if (text.stretches.empty() || !ReadWhole(path, part)) {
        return 0;
    }
    const std::size_t rootAt = part.find("<office:document-content");
    const std::size_t rootEnd = rootAt == std::string::npos ? rootAt : part.find('>', rootAt);
    if (rootEnd == std::string::npos) {
        return 0;
    }
    const std::string rootStartTag = part.substr(rootAt, rootEnd - rootAt + 1);
    std::string insert;
    int paragraphs = 0;
    for (const RecoveredStretch& stretch : text.stretches) {
        const std::string found = WholeParagraphs(stretch, rootStartTag);
        insert += std::string("<text:p>") + kLostTextParagraph + "</text:p>";
        insert += found;
        for (std::size_t at = 0; (at = found.find('<', at)) != std::string::npos; ++at) {
            paragraphs += StartsElement(found, at) ? 1 : 0;
        }
    }
    if (paragraphs == 0) {
        return 0;
    }
    // The body's text ends where the completion closed it; a part cut before its body began
    // gets a body.
    std::size_t where = part.rfind("</office:text>");
    if (where == std::string::npos) {
        if (part.find("<office:body") != std::string::npos) {
            return 0;
        }
        where = part.rfind("</office:document-content>");
        if (where == std::string::npos) {
            return 0;
        }
        insert = "<office:body><office:text>" + insert + "</office:text></office:body>";
    }
    part.insert(where, insert);
    // Written beside the part first: a write that fails (a full disk) leaves the part as it was.
    const std::wstring temporary = path + L".new";
    platform::File out = platform::File::Create(temporary, /*readWrite=*/true);
    if (!out.IsOpen()) {
        return 0;
    }
    const bool written = out.Write(part.data(), part.size());
    out.Close();
    const bool replaced = written && platform::CopyFile(temporary, path, /*failIfExists=*/false);
    platform::DeleteFile(temporary);
    return replaced ? paragraphs : 0;
}

int InsertRecoveredTextAnew(const std::wstring& path, const std::wstring& packageFolder,
                            const RecoveredText& text) {
    const std::string stylesRoot = RootStartTag(
        platform::WithTrailingSep(packageFolder) + kStylesPartName, "<office:document-styles");
    std::string root = "<office:document-content";
    std::vector<std::string> declared;
    for (const auto& [prefix, value] : Declarations(stylesRoot)) {
        if (std::find(declared.begin(), declared.end(), prefix) == declared.end()) {
            root += " xmlns:" + prefix + "=" + value;
            declared.push_back(prefix);
        }
    }
    for (const auto& [prefix, uri] : kUsualNamespaces) {
        if (std::find(declared.begin(), declared.end(), prefix) == declared.end()) {
            root += std::string(" xmlns:") + prefix + "=\"" + uri + "\"";
        }
    }
    // The version the package's other parts state: an office program refuses a package
    // whose parts disagree on it.
    std::string version = AttributeValue(stylesRoot, "office:version");
    if (version.empty()) {
        version = AttributeValue(RootStartTag(platform::WithTrailingSep(packageFolder) +
                                                  L"META-INF" + platform::kSep + L"manifest.xml",
                                              "<manifest:manifest"),
                                 "manifest:version");
    }
    root += " office:version=" + (version.empty() ? std::string("\"1.2\"") : version) + ">";
    const std::string part =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root + "</office:document-content>";
    platform::File out = platform::File::Create(path, /*readWrite=*/true);
    const bool written = out.IsOpen() && out.Write(part.data(), part.size());
    out.Close();
    const int paragraphs = written ? InsertRecoveredText(path, text) : 0;
    if (paragraphs == 0) {
        platform::DeleteFile(path);
    }
    return paragraphs;
}

}  // namespace engine
