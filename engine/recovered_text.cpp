#include "engine/recovered_text.h"

#include <expat.h>

#include <algorithm>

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

// Text between tags: every run of unknown bytes, and every byte that does not begin a valid
// UTF-8 sequence, becomes one U+FFFD; control characters XML forbids become U+FFFD too.
void AppendText(const RecoveredStretch& s, std::size_t from, std::size_t to, std::string& out) {
    bool inUnknown = false;
    std::size_t i = from;
    while (i < to) {
        if (!Known(s, i)) {
            if (!inUnknown) {
                out += kReplacement;
            }
            inUnknown = true;
            ++i;
            // Known bytes up to a '>' after unknown ones are the tail of a tag whose start
            // was lost (a document writes '>' in text as "&gt;"): they go with the unknown.
            std::size_t k = i;
            while (k < to && Known(s, k) && s.bytes[k] != '>' && s.bytes[k] != '<') {
                ++k;
            }
            if (k < to && Known(s, k) && s.bytes[k] == '>') {
                i = k + 1;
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

bool StartsElement(const std::string& t, std::size_t at) {
    for (const char* name : {"<text:p", "<text:h"}) {
        if (t.compare(at, 7, name) == 0 && at + 7 < t.size()) {
            const char next = t[at + 7];
            if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\n' ||
                next == '\r') {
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

// The name of the tag at t[lt..gt] (after "<" or "</"), when every byte of it is known and
// it is a plausible name; empty otherwise.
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
        if (!Known(s, i) || !nameChar) {
            return {};
        }
        name += c;
    }
    return name;
}

// The whole element that starts at `at`, its text cleaned; false when it has an unknown byte
// in markup that cannot be mended, does not end within the stretch (or the size limit), or
// is not well-formed. A tag with unknown bytes is mended when its name is known: a start tag
// loses its attributes, an end tag closes the element open there. `resume` is where the
// search goes on, 0 when the element does not end.
bool TakeElement(const RecoveredStretch& s, std::size_t at, const std::string& rootStartTag,
                 std::string& element, std::size_t& resume) {
    // A tag longer than this with unknown bytes in it has likely run into the next tag.
    constexpr std::size_t kMaxMendedTag = 256;
    const std::string& t = s.bytes;
    const std::size_t end = std::min(t.size(), at + kMaxElementBytes);
    element.clear();
    resume = at + 1;
    std::vector<std::string> open;
    std::size_t i = at;
    while (i < end) {
        const std::size_t lt = t.find('<', i);
        const std::size_t textEnd = std::min(lt, end);
        AppendText(s, i, textEnd, element);
        const std::size_t gt = lt >= end ? lt : t.find('>', lt);
        if (gt >= end) {
            resume = 0;
            return false;
        }
        if (!open.empty() && StartsElement(t, lt) && !CanHoldParagraphs(open)) {
            // A paragraph begins where none can: the ends before it were lost in unknown
            // bytes. This one ends there.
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

bool ReadWhole(const std::wstring& path, std::string& text) {
    platform::File in = platform::File::OpenRead(path);
    const std::int64_t size = in.IsOpen() ? in.Size() : -1;
    if (size <= 0 || size > kMaxPartBytes) {
        return false;
    }
    text.resize(static_cast<std::size_t>(size));
    return in.ReadAt(0, text.data(), text.size()) == size;
}

}  // namespace

std::string WholeParagraphs(const RecoveredStretch& stretch, const std::string& rootStartTag) {
    std::string out;
    std::string element;
    const std::string& t = stretch.bytes;
    std::size_t at = 0;
    while ((at = t.find('<', at)) != std::string::npos) {
        if (!StartsElement(t, at)) {
            ++at;
            continue;
        }
        std::size_t resume = at + 1;
        if (TakeElement(stretch, at, rootStartTag, element, resume)) {
            out += element;
        } else if (resume == 0) {
            // It runs on to the end of the stretch (or past any paragraph's size): whatever
            // follows lies inside it, and looking again from each later start would make the
            // search quadratic.
            break;
        }
        at = resume;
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

}  // namespace engine
