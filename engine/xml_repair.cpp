#include "engine/xml_repair.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/platform.h"

namespace engine {

namespace {

// Parts are read in blocks of this size; a token that spans more is read in larger pieces.
constexpr std::int64_t kReadBlock = 65536;

// Bounds on what a part may make us keep or do. Nesting and the size of one token are what a
// hostile part uses to make the parser's memory or time grow without end: no document
// nests a thousand elements deep or writes a 16 MiB tag.
constexpr std::size_t kMaxDepth = 1024;
constexpr std::size_t kMaxStackBytes = 1 << 20;
constexpr std::int64_t kMaxTokenBytes = 16 << 20;
constexpr std::size_t kMaxCollected = 20000;
constexpr std::size_t kMaxCollectedBytes = 4 << 20;
constexpr std::size_t kMaxRefBytes = 1024;
constexpr std::size_t kMaxNames = 4096;
constexpr std::size_t kMaxPairs = 1 << 16;
constexpr std::size_t kMaxIds = 1 << 18;
constexpr std::size_t kMaxEncodingName = 40;

// Nesting this much deeper than any element closed so far is no document's: garbage decoded
// after stream damage opens elements it never closes.
constexpr std::size_t kDepthMargin = 32;

// Stepping over faults. A fault is stepped over only where a trial parse of what follows
// it reads soundly and as the same document: at least kTrialBytes with kTrialTags tags of
// the part's own, or kTrialTags tags up to the next fault (an invalid character, not a
// mismatched end tag), or up to the part's end, or kTrialMaxBytes of sound text. Resync
// points are looked for up to kResyncReach bytes past the fault. The trials, and the bytes
// read again after each repair, cost at most kTrialBudget plus twice the part; past that,
// or past kMaxRepairs spots, the part is cut at its next fault.
constexpr int kMaxRepairs = 256;
constexpr int kMaxStepOvers = 1024;  // faults stepped over, counting those of one spot
constexpr std::int64_t kResyncReach = 8192;
constexpr int kMaxResyncPoints = 6;
constexpr std::int64_t kMaxKeptTagBytes = 4096;
constexpr std::int64_t kTrialBytes = 2048;
constexpr std::int64_t kTrialMaxBytes = 65536;
constexpr int kTrialTags = 3;
constexpr std::int64_t kTrialBudget = 8 << 20;
// Faults this close to the end of the last repair belong to the same damaged spot.
constexpr std::int64_t kSpotGap = 64;
// Below this many elements seen, the history is too short to judge what is new.
constexpr std::size_t kHistoryToJudge = 32;
// Structure faults in a trusted part that are remembered as places to repair at, should the
// part break before the odd structure closes; and how large the state kept for each may be.
constexpr int kMaxSuspicions = 4096;
constexpr std::size_t kMaxSuspicionStackBytes = 16 << 10;
// The fault code of a structure fault (an XML error code otherwise).
constexpr int kStructureFault = -1;

std::string_view LocalName(std::string_view qualified) {
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

bool IsPictureElement(std::string_view name) {
    const std::string_view local = LocalName(name);
    return local == "image" || local == "fill-image" || local == "background-image" ||
           local == "list-level-style-image";
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The package path an href names, or empty when it names something outside the package (an
// address with a scheme, an absolute path, a fragment) or would lead out of it.
std::string PackagePath(std::string_view href) {
    if (href.empty() || href.size() > kMaxRefBytes || href.front() == '/' || href.front() == '#') {
        return {};
    }
    const std::size_t colon = href.find(':');
    if (colon != std::string_view::npos && colon < href.find('/')) {
        return {};  // "http:", "file:", "vnd.sun.star.GraphicObject:" and the like
    }
    std::string path;
    for (std::size_t i = 0; i < href.size(); ++i) {
        if (href[i] == '%' && i + 2 < href.size() && HexValue(href[i + 1]) >= 0 &&
            HexValue(href[i + 2]) >= 0) {
            path += static_cast<char>(HexValue(href[i + 1]) * 16 + HexValue(href[i + 2]));
            i += 2;
        } else {
            path += href[i];
        }
    }
    while (path.compare(0, 2, "./") == 0) {
        path.erase(0, 2);
    }
    // Every component must be a plain name.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos) {
            return {};
        }
        start = end + 1;
    }
    return path;
}

// ---------------------------------------------------------------------------------------
// What the text of an OpenDocument part may hold where. Only the common elements of text
// documents are known; anything else is allowed anywhere. Office programs write these
// prefixes for these namespaces.

enum : std::uint8_t {
    kParagraph = 1,  // holds text and inline elements, never a paragraph or a list
    kBlock = 2,      // stands among paragraphs, never inside one
    kInline = 4,     // stands inside a paragraph, never among paragraphs
    kTextless = 8,   // holds elements (and white space) only
    kNote = 16,      // a foot- or endnote: never inside another
    kPlaced = 32,    // stands only inside certain elements (see ParentAllows)
};

std::uint8_t KindOf(std::string_view name) {
    static const std::unordered_map<std::string_view, std::uint8_t> kinds = {
        {"text:p", kParagraph | kBlock},
        {"text:h", kParagraph | kBlock},
        {"text:span", kParagraph | kInline},
        {"text:a", kParagraph | kInline},
        {"text:s", kInline},
        {"text:tab", kInline},
        {"text:line-break", kInline},
        {"text:note", kNote | kInline},
        {"text:footnote", kNote | kInline},
        {"text:endnote", kNote | kInline},
        {"text:list", kBlock | kTextless},
        {"text:section", kBlock | kTextless},
        {"table:table", kBlock | kTextless},
        {"office:document-content", kTextless},
        {"office:document-styles", kTextless},
        {"office:document", kTextless},
        {"office:body", kTextless | kPlaced},
        {"office:text", kTextless | kPlaced},
        {"office:automatic-styles", kTextless},
        {"office:styles", kTextless},
        {"office:master-styles", kTextless},
        {"office:font-face-decls", kTextless},
        {"text:list-item", kTextless | kPlaced},
        {"text:list-header", kTextless | kPlaced},
        {"text:note-body", kTextless | kPlaced},
        {"text:note-citation", kPlaced},
        {"table:table-row", kTextless | kPlaced},
        {"table:table-rows", kTextless},
        {"table:table-header-rows", kTextless},
        {"table:table-cell", kTextless | kPlaced},
        {"table:covered-table-cell", kTextless | kPlaced},
        {"table:table-column", kTextless},
        {"table:table-columns", kTextless},
        {"draw:frame", kTextless},
        {"draw:text-box", kTextless},
        {"style:style", kTextless},
    };
    const auto it = kinds.find(name);
    return it == kinds.end() ? 0 : it->second;
}

// Elements that stand only inside certain others.
bool ParentAllows(std::string_view parent, std::string_view child) {
    static const std::unordered_map<std::string_view, std::vector<std::string_view>> parents = {
        {"text:list-item", {"text:list"}},
        {"text:list-header", {"text:list"}},
        {"text:note-citation", {"text:note"}},
        {"text:note-body", {"text:note"}},
        {"table:table-row",
         {"table:table", "table:table-rows", "table:table-header-rows", "table:table-row-group"}},
        {"table:table-cell", {"table:table-row"}},
        {"table:covered-table-cell", {"table:table-row"}},
        {"office:body", {"office:document-content", "office:document"}},
        {"office:text", {"office:body"}},
    };
    const auto it = parents.find(child);
    return it == parents.end() ||
           std::find(it->second.begin(), it->second.end(), parent) != it->second.end();
}

// True when child may not stand directly in parent (insideNote: a note is open); the kinds
// are KindOf the names.
bool StructureForbids(std::string_view parent, std::uint8_t p, std::string_view child,
                      std::uint8_t c, bool insideNote) {
    if ((c & kNote) != 0 && insideNote) {
        return true;
    }
    if (parent.empty()) {
        return false;
    }
    if ((c & kBlock) != 0 && (p & kParagraph) != 0) {
        return true;
    }
    if ((c & kInline) != 0 && (p & kTextless) != 0) {
        return true;
    }
    return (c & kPlaced) != 0 && !ParentAllows(parent, child);
}

bool StructureForbids(std::string_view parent, std::string_view child, bool insideNote) {
    return StructureForbids(parent, KindOf(parent), child, KindOf(child), insideNote);
}

bool HoldsNoText(std::string_view element) {
    return (KindOf(element) & kTextless) != 0;
}

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsBlank(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        if (!IsWhite(text[i])) {
            return false;
        }
    }
    return true;
}

// Attributes that name an element uniquely in its document, each kind in its own space:
// 0 for none.
int IdSpace(std::string_view element, std::string_view attribute) {
    if (attribute == "xml:id") {
        return 1;
    }
    if (attribute == "text:id" &&
        ((KindOf(element) & kNote) != 0 || element == "text:changed-region")) {
        return 2;
    }
    return 0;
}

std::uint64_t Hash(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

std::uint64_t PairHash(std::uint64_t parent, std::uint64_t child) {
    return parent * 0x9E3779B97F4A7C15ULL ^ child;
}

std::uint64_t PairHash(std::string_view parent, std::string_view child) {
    return PairHash(Hash(parent), Hash(child));
}

// ---------------------------------------------------------------------------------------
// Bytes and characters.

bool IsNameStartByte(int b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':' || b >= 0x80;
}

bool IsNameByte(int b) {
    return IsNameStartByte(b) || (b >= '0' && b <= '9') || b == '-' || b == '.';
}

bool IsXmlChar(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The length of the UTF-8 character at data when it is well-formed and allowed in XML text,
// otherwise 0.
int Utf8CharLength(const std::uint8_t* data, std::size_t available) {
    const std::uint8_t lead = data[0];
    if (lead < 0x80) {
        return IsXmlChar(lead) ? 1 : 0;
    }
    int length = 0;
    std::uint32_t cp = 0;
    std::uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (available < static_cast<std::size_t>(length)) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((data[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (data[i] & 0x3F);
    }
    return cp >= least && IsXmlChar(cp) ? length : 0;
}

// UTF-8 (as the parser reports names) to UTF-16 bytes.
std::string ToUtf16(const std::string& text, bool bigEndian) {
    std::string out;
    auto unit = [&](std::uint32_t u) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// ---------------------------------------------------------------------------------------
// The target as the repair writes it: the source's bytes in stretches, with what a repair
// puts in between. Positions are told in source offsets of the current stretch.
class Output {
public:
    explicit Output(platform::File* file) : file_(file) {}

    bool Append(const void* data, std::size_t size) {
        return file_ == nullptr || file_->Write(data, size);
    }
    // Drops what was written from the source offset `cut` on, writes `text`, and goes on with
    // the source's bytes from `resume`.
    bool Resume(std::int64_t cut, const std::string& text, std::int64_t resume) {
        const std::int64_t at = At(cut);
        stretchOut_ = at + static_cast<std::int64_t>(text.size());
        stretchSource_ = resume;
        return file_ == nullptr ||
               (file_->SetLength(at) && file_->Seek(at) && file_->Write(text.data(), text.size()));
    }
    // Drops what was written from `cut` on and ends the target with `text`.
    bool Finish(std::int64_t cut, const std::string& text) { return Resume(cut, text, cut); }

private:
    std::int64_t At(std::int64_t source) const {
        return stretchOut_ + std::max<std::int64_t>(source - stretchSource_, 0);
    }

    platform::File* file_;
    std::int64_t stretchSource_ = 0;
    std::int64_t stretchOut_ = 0;
};

// The bytes around a fault that a repair looks at: a stretch from the fault on, and the
// first bytes at the last sound point when the stretch does not reach back to it (a token
// too long to keep whole).
struct Window {
    std::int64_t start = 0;
    std::vector<std::uint8_t> bytes;
    std::int64_t headStart = 0;
    std::vector<std::uint8_t> head;

    int At(std::int64_t pos) const {
        if (pos >= start && pos - start < static_cast<std::int64_t>(bytes.size())) {
            return bytes[static_cast<std::size_t>(pos - start)];
        }
        if (pos >= headStart && pos - headStart < static_cast<std::int64_t>(head.size())) {
            return head[static_cast<std::size_t>(pos - headStart)];
        }
        return -1;
    }
    std::int64_t End() const { return start + static_cast<std::int64_t>(bytes.size()); }
    std::string Slice(std::int64_t from, std::int64_t to) const {
        from = std::clamp(from, start, End());
        to = std::clamp(to, from, End());
        return std::string(bytes.begin() + (from - start), bytes.begin() + (to - start));
    }
};

// One way of stepping over a fault: the target's bytes from the last sound point on are
// replaced by `text`, and parsing goes on with the source from `resume`.
struct Candidate {
    std::string text;
    std::int64_t resume = 0;
};

struct OpenElement {
    std::string name;     // as the part writes it
    std::int64_t before;  // the sound point just before its start tag
    std::uint64_t hash;   // Hash(name)
    std::uint8_t kind;    // KindOf(name)
};

// What the part held so far, to judge whether what follows a fault is the same document.
struct History {
    std::unordered_set<std::uint64_t> names;
    std::unordered_set<std::uint64_t> pairs;  // which element held which
    std::unordered_set<std::uint64_t> ids;
    std::size_t maxClosedDepth = 0;  // the depth of the deepest element closed so far
    std::size_t elements = 0;
};

class PartChecker;

// What a trial parse found.
struct TrialState {
    std::size_t inherited = 0;  // open elements of the part not closed in the trial
    std::vector<std::string> opened;
    int notes = 0;
    int tags = 0;  // tags of the source (not of the repair's text)
    int sourceEvents = 0;
    int known = 0;
    int unknown = 0;
    int newPairs = 0;
    bool bad = false;
};

enum class Mode { Main, Trial };

// One parser over the priming (the start tags of the open elements, which only set the
// parser's nesting), the text of a repair, and the part's bytes from `resume` on. A part
// that has no fault is read by one pass.
class Pass {
public:
    Pass(PartChecker& part, Mode mode, const std::string& prime, const std::string& text,
         std::int64_t resume, TrialState* trial);
    ~Pass() {
        if (parser_ != nullptr) {
            XML_ParserFree(parser_);
        }
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    bool Ready() const { return parser_ != nullptr; }
    XML_Parser Parser() const { return parser_; }
    // Feeds the priming and the repair's text; false when the parser rejects them.
    bool FeedHead();
    // The source offset of the last error.
    std::int64_t ErrorOffset() const { return ToSource(XML_GetCurrentByteIndex(parser_)); }
    // Stops the parser. It may still report what it has begun (the end of an empty element
    // whose start was being reported): nothing after the stop counts.
    void Stop() {
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }
    // False for what the parser reports after a stop, and for the priming.
    bool Counts() const { return !stopped_ && !InPrime(); }

private:
    static Pass& Of(void* data) { return *static_cast<Pass*>(data); }

    // The source offset of a parser position; the priming and the repair's text count as the
    // resume point.
    std::int64_t ToSource(XML_Index index) const {
        return index <= headLength_ ? resume_ : resume_ + (index - headLength_);
    }
    std::int64_t EventStart() const { return ToSource(XML_GetCurrentByteIndex(parser_)); }
    std::int64_t EventEnd() const {
        return ToSource(XML_GetCurrentByteIndex(parser_) +
                        std::max(XML_GetCurrentByteCount(parser_), 0));
    }
    bool InPrime() const { return XML_GetCurrentByteIndex(parser_) < primeLength_; }
    bool InSource() const { return XML_GetCurrentByteIndex(parser_) >= headLength_; }

    static int XMLCALL OnUnknownEncoding(void*, const XML_Char*, XML_Encoding* info);
    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL OnEnd(void* data, const XML_Char* name);
    static void XMLCALL OnText(void* data, const XML_Char* text, int length);
    static void XMLCALL OnMarkup(void* data);
    static void XMLCALL OnComment(void* data, const XML_Char*) { OnMarkup(data); }
    static void XMLCALL OnInstruction(void* data, const XML_Char*, const XML_Char*) {
        OnMarkup(data);
    }
    static void XMLCALL OnCdataStart(void* data);
    static void XMLCALL OnCdataEnd(void* data) { OnMarkup(data); }
    static void XMLCALL OnDeclaration(void* data, const XML_Char* version, const XML_Char* encoding,
                                      int standalone);
    static void XMLCALL OnDefault(void* data, const XML_Char*, int);

    std::string NameAsWritten(std::string_view reported) const;
    void TrialStart(std::string_view name, const XML_Char** attributes);

    PartChecker& part_;
    Mode mode_;
    XML_Parser parser_;
    std::string head_;
    std::int64_t primeLength_;
    std::int64_t headLength_;
    std::int64_t resume_;
    TrialState* trial_;
    bool stopped_ = false;

    friend class PartChecker;
};

enum class Outcome { Ended, Fault, Stopped, ReadFailed, WriteFailed };

class PartChecker {
public:
    PartChecker(platform::File& in, platform::File* target, const XmlPartOptions& options)
        : in_(in), out_(target), options_(options) {}

    XmlPartResult Run();

private:
    friend class Pass;

    enum class Utf16 { None, Little, Big };

    bool Trusted() const { return options_.untrustedFrom == kAllTrusted; }
    Outcome Stream(Pass& pass, std::int64_t from);
    void SetFirstBytes(const std::uint8_t* data, std::size_t size);
    std::string Prime() const;
    std::string Replacement() const { return utf8_ ? "\xEF\xBF\xBD" : "?"; }
    std::string ClosingTags(std::size_t depth) const;
    std::string Closings(std::size_t count) const;

    bool CanStepOver() const;
    // Steps over the damage between the sound point and the fault. On success, repair holds
    // the text that stands in for the damage and where the part goes on.
    bool StepOver(std::int64_t sound, std::int64_t fault, int code, Candidate& repair);
    // Tries the repair at the structure fault the part broke after (see Suspicion).
    bool StepOverSuspicion(Candidate& repair);
    bool ReadInto(std::int64_t from, std::int64_t to, std::vector<std::uint8_t>& bytes);
    std::vector<Candidate> Candidates(const Window& window, std::int64_t sound, std::int64_t fault,
                                      int code) const;
    bool CleanText(const Window& window, std::int64_t from, Candidate& out) const;
    // The penalty of a candidate (lower is likelier), or -1 when what follows does not read
    // as the same document.
    int Trial(const Window& window, const std::string& prime, const Candidate& candidate);

    // Event handling of the main pass.
    void MarkSafe(std::int64_t end) { safeEnd_ = std::max(safeEnd_, end); }
    void SawEvent(std::int64_t end) { lastEvent_ = std::max(lastEvent_, end); }
    void StructureFault(std::int64_t at, std::int64_t sound);
    void HardStop(Pass& pass, XmlCut reason, std::int64_t cut, std::size_t depth);
    void Collect(std::vector<std::string>& list, std::string value);

    bool Cut(XmlCut reason, std::int64_t at, std::size_t depth);

    platform::File& in_;
    Output out_;
    XmlPartOptions options_;
    std::int64_t length_ = 0;
    std::int64_t limit_ = 0;  // bytes from here on are not read (untrusted)

    // The parse so far.
    std::vector<OpenElement> stack_;
    std::size_t stackBytes_ = 0;
    int notes_ = 0;  // open notes
    bool rootSeen_ = false;
    bool rootClosed_ = false;
    bool inCdata_ = false;
    std::int64_t safeEnd_ = 0;        // end of the last sound piece
    std::int64_t lastMarkupEnd_ = 0;  // end of the last piece of markup
    std::int64_t lastEvent_ = 0;      // end of the last thing the parser reported
    bool suspectText_ = false;        // text where none belongs since the last markup
    History history_;
    // A structure fault in a trusted part: the part is carried over as it is if it stays
    // well-formed, but if it breaks before the element that held the odd structure closes,
    // the odd structure was the damage (a '<' of an end tag that was hit makes every later
    // paragraph nest in the one before), and the repair is tried there first. What the part
    // holds meanwhile does not count as its history.
    struct Suspicion {
        bool active = false;
        std::int64_t at = 0;  // the sound point before the odd element or text
        std::vector<OpenElement> stack;
        std::size_t stackBytes = 0;
        int notes = 0;
    } suspicion_;
    int suspicions_ = 0;
    Utf16 utf16_ = Utf16::None;
    bool utf8_ = true;
    std::string encoding_;  // as declared, when it is not UTF-8

    // A hard stop asked for by a handler.
    XmlCut stopReason_ = XmlCut::None;
    std::int64_t stopCut_ = 0;
    std::size_t stopDepth_ = 0;

    std::int64_t lastFault_ = -1;
    std::int64_t lastResume_ = -1;
    int stepOvers_ = 0;
    // What stepping over costs: trial parses, and the bytes read again after a repair.
    std::int64_t trialWork_ = 0;
    std::int64_t readEnd_ = 0;     // how far the last pass read
    std::int64_t keptBefore_ = 0;  // how much of the source the target keeps before the resume
    std::size_t collectedBytes_ = 0;
    XmlPartResult result_;
};

// ---------------------------------------------------------------------------------------

Pass::Pass(PartChecker& part, Mode mode, const std::string& prime, const std::string& text,
           std::int64_t resume, TrialState* trial)
    : part_(part),
      mode_(mode),
      parser_(XML_ParserCreate(nullptr)),
      head_(prime + text),
      primeLength_(static_cast<std::int64_t>(prime.size())),
      headLength_(static_cast<std::int64_t>(prime.size() + text.size())),
      resume_(resume),
      trial_(trial) {
    if (parser_ == nullptr) {
        return;
    }
    ++part_.result_.parsersStarted;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Pass::OnStart, &Pass::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Pass::OnText);
    XML_SetCommentHandler(parser_, &Pass::OnComment);
    XML_SetProcessingInstructionHandler(parser_, &Pass::OnInstruction);
    XML_SetCdataSectionHandler(parser_, &Pass::OnCdataStart, &Pass::OnCdataEnd);
    XML_SetXmlDeclHandler(parser_, &Pass::OnDeclaration);
    XML_SetDefaultHandlerExpand(parser_, &Pass::OnDefault);
    XML_SetUnknownEncodingHandler(parser_, &Pass::OnUnknownEncoding, nullptr);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 6)
    // The part is fed so that an unfinished token is scanned anew only a few times (see
    // Stream); the parser's own deferral would only make what it reports depend on its
    // version.
    XML_SetReparseDeferralEnabled(parser_, XML_FALSE);
#endif
}

bool Pass::FeedHead() {
    if (head_.empty()) {
        return true;
    }
    part_.result_.workBytes += static_cast<std::int64_t>(head_.size());
    if (mode_ == Mode::Trial) {
        part_.trialWork_ += static_cast<std::int64_t>(head_.size());
    }
    return XML_Parse(parser_, head_.data(), static_cast<int>(head_.size()), 0) == XML_STATUS_OK;
}

// An encoding the parser does not know (windows-1252, say) is read byte by byte, each byte
// as the character of the same number. The part is only checked, never converted: what
// matters is where its markup lies, and the markup is ASCII in every encoding a part may
// declare.
int XMLCALL Pass::OnUnknownEncoding(void*, const XML_Char*, XML_Encoding* info) {
    for (int i = 0; i < 256; ++i) {
        info->map[i] = i;
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// The element's name as the part writes it: taken from the raw bytes of its start tag (the
// parser hands names over in UTF-8 whatever the part's encoding), or the parser's name where
// the raw bytes are not at hand or the part is in UTF-16.
std::string Pass::NameAsWritten(std::string_view reported) const {
    if (part_.utf16_ != PartChecker::Utf16::None) {
        return std::string(reported);
    }
    int offset = 0;
    int size = 0;
    const char* context = XML_GetInputContext(parser_, &offset, &size);
    if (context == nullptr || offset < 0 || offset >= size || context[offset] != '<') {
        return std::string(reported);
    }
    std::size_t end = static_cast<std::size_t>(offset) + 1;
    while (end < static_cast<std::size_t>(size) &&
           std::strchr(" \t\r\n/>", context[end]) == nullptr) {
        ++end;
    }
    const std::size_t begin = static_cast<std::size_t>(offset) + 1;
    if (end == begin || end >= static_cast<std::size_t>(size)) {
        return std::string(reported);
    }
    return std::string(context + begin, end - begin);
}

void XMLCALL Pass::OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Pass& pass = Of(data);
    if (!pass.Counts()) {
        return;
    }
    if (pass.mode_ == Mode::Trial) {
        pass.TrialStart(name, attributes);
        return;
    }
    PartChecker& part = pass.part_;
    const std::string element = pass.NameAsWritten(name);
    const std::int64_t end = pass.EventEnd();
    part.SawEvent(end);
    const std::size_t depth = part.stack_.size() + 1;
    if (depth > kMaxDepth || part.stackBytes_ + element.size() > kMaxStackBytes) {
        part.HardStop(pass, XmlCut::TooDeep, part.safeEnd_, part.stack_.size());
        return;
    }
    History& history = part.history_;
    const OpenElement* top = part.stack_.empty() ? nullptr : &part.stack_.back();
    const std::string_view parent = top == nullptr ? std::string_view() : top->name;
    const std::uint64_t hash = Hash(element);
    const std::uint8_t kind = KindOf(element);

    // Structure the document cannot have.
    bool forbidden =
        StructureForbids(parent, top == nullptr ? 0 : top->kind, element, kind, part.notes_ > 0);
    std::size_t cutDepth = part.stack_.size();
    std::int64_t cut = part.safeEnd_;
    if (!forbidden && depth > history.maxClosedDepth + kDepthMargin) {
        // Cut where the nesting went deeper than anything closed before.
        forbidden = true;
        cutDepth = history.maxClosedDepth;
        cut = part.stack_[cutDepth].before;
    }
    const bool record = !part.suspicion_.active;
    int ownIds[2] = {0, 0};
    std::uint64_t idHashes[2] = {0, 0};
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        const int space = IdSpace(element, a[0]);
        if (space > 0) {
            ownIds[space - 1] = 1;
            idHashes[space - 1] = Hash(a[1]) + static_cast<std::uint64_t>(space);
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (ownIds[i] != 0) {
            if (history.ids.count(idHashes[i]) != 0) {
                forbidden = true;
            } else if (record && history.ids.size() < kMaxIds) {
                history.ids.insert(idHashes[i]);
            }
        }
    }
    if (forbidden) {
        part.StructureFault(pass.EventStart(), part.safeEnd_);
        if (!part.Trusted()) {
            part.HardStop(pass, XmlCut::Structure, cut, cutDepth);
            return;
        }
    }

    const bool root = !part.rootSeen_;
    part.rootSeen_ = true;
    const bool picture = IsPictureElement(element);
    const bool manifestEntry = LocalName(element) == "file-entry";
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        const std::string_view attribute(a[0]);
        if (picture && LocalName(attribute) == "href") {
            part.Collect(part.result_.pictureRefs, PackagePath(a[1]));
        } else if (manifestEntry && attribute == "manifest:full-path") {
            part.Collect(part.result_.manifestPaths, a[1]);
        } else if (root && attribute == "office:version") {
            part.result_.officeVersion = std::string(a[1]).substr(0, 64);
        }
    }

    if (record && !part.suspicion_.active) {
        if (history.names.size() < kMaxNames) {
            history.names.insert(hash);
        }
        if (history.pairs.size() < kMaxPairs) {
            history.pairs.insert(PairHash(top == nullptr ? Hash({}) : top->hash, hash));
        }
        ++history.elements;
    }
    if ((kind & kNote) != 0) {
        ++part.notes_;
    }
    part.stackBytes_ += element.size();
    part.stack_.push_back({element, part.safeEnd_, hash, kind});
    part.MarkSafe(end);
    part.lastMarkupEnd_ = std::max(part.lastMarkupEnd_, end);
    part.suspectText_ = false;
}

void XMLCALL Pass::OnEnd(void* data, const XML_Char* /*name*/) {
    Pass& pass = Of(data);
    if (!pass.Counts()) {
        return;
    }
    const bool source = pass.InSource();
    if (pass.mode_ == Mode::Trial) {
        TrialState& trial = *pass.trial_;
        if (!trial.opened.empty()) {
            if ((KindOf(trial.opened.back()) & kNote) != 0) {
                --trial.notes;
            }
            trial.opened.pop_back();
        } else if (trial.inherited > 0) {
            --trial.inherited;
            if ((pass.part_.stack_[trial.inherited].kind & kNote) != 0) {
                --trial.notes;
            }
        }
        if (source) {
            ++trial.tags;
            ++trial.known;
            ++trial.sourceEvents;
        }
        return;
    }
    PartChecker& part = pass.part_;
    const std::int64_t end = pass.EventEnd();
    part.SawEvent(end);
    if (!part.stack_.empty()) {
        if (!part.suspicion_.active) {
            part.history_.maxClosedDepth =
                std::max(part.history_.maxClosedDepth, part.stack_.size());
        }
        if ((part.stack_.back().kind & kNote) != 0) {
            --part.notes_;
        }
        part.stackBytes_ -= part.stack_.back().name.size();
        part.stack_.pop_back();
    }
    part.rootClosed_ = part.stack_.empty();
    if (part.suspicion_.active && part.stack_.size() < part.suspicion_.stack.size()) {
        part.suspicion_.active = false;  // what held the odd structure closed soundly
    }
    part.MarkSafe(end);
    part.lastMarkupEnd_ = std::max(part.lastMarkupEnd_, end);
    part.suspectText_ = false;
}

// Text reported by the parser is whole: characters and references that are cut short at the
// end of a buffer are held back until they are complete.
void XMLCALL Pass::OnText(void* data, const XML_Char* text, int length) {
    Pass& pass = Of(data);
    if (!pass.Counts()) {
        return;
    }
    if (pass.mode_ == Mode::Trial) {
        TrialState& trial = *pass.trial_;
        const std::string_view parent =
            !trial.opened.empty() ? std::string_view(trial.opened.back())
            : trial.inherited > 0 ? std::string_view(pass.part_.stack_[trial.inherited - 1].name)
                                  : std::string_view();
        if (HoldsNoText(parent) && !IsBlank(text, length)) {
            trial.bad = true;
            pass.Stop();
        }
        if (pass.InSource()) {
            ++trial.sourceEvents;
        }
        return;
    }
    PartChecker& part = pass.part_;
    const std::int64_t end = pass.EventEnd();
    part.SawEvent(end);
    if (part.inCdata_) {
        return;  // a CDATA section is one piece: a cut inside it goes back to before its start
    }
    if (!part.stack_.empty() && (part.stack_.back().kind & kTextless) != 0 &&
        !IsBlank(text, length)) {
        if (!part.suspectText_) {
            part.StructureFault(pass.EventStart(), part.safeEnd_);
            if (!part.Trusted()) {
                part.HardStop(pass, XmlCut::Structure, part.safeEnd_, part.stack_.size());
                return;
            }
        }
        part.suspectText_ = true;
    }
    part.MarkSafe(end);
}

void XMLCALL Pass::OnMarkup(void* data) {
    Pass& pass = Of(data);
    if (pass.mode_ == Mode::Trial || !pass.Counts()) {
        return;
    }
    PartChecker& part = pass.part_;
    const std::int64_t end = pass.EventEnd();
    part.SawEvent(end);
    part.inCdata_ = false;
    part.MarkSafe(end);
    part.lastMarkupEnd_ = std::max(part.lastMarkupEnd_, end);
    part.suspectText_ = false;
}

void XMLCALL Pass::OnCdataStart(void* data) {
    Pass& pass = Of(data);
    if (pass.mode_ == Mode::Main && pass.Counts()) {
        pass.part_.inCdata_ = true;
        pass.part_.SawEvent(pass.EventEnd());
    }
}

void XMLCALL Pass::OnDeclaration(void* data, const XML_Char* /*version*/, const XML_Char* encoding,
                                 int /*standalone*/) {
    Pass& pass = Of(data);
    if (pass.mode_ == Mode::Trial || !pass.Counts()) {
        return;
    }
    PartChecker& part = pass.part_;
    if (encoding != nullptr && !EqualsIgnoringCase(encoding, "UTF-8") &&
        std::strlen(encoding) <= kMaxEncodingName) {
        part.encoding_ = encoding;
        part.utf8_ = false;
    }
    OnMarkup(data);
}

// Everything else the parser reads (white space outside the root, a document type) still
// shows that it is making headway.
void XMLCALL Pass::OnDefault(void* data, const XML_Char*, int) {
    Pass& pass = Of(data);
    if (pass.mode_ == Mode::Main && pass.Counts()) {
        pass.part_.SawEvent(pass.EventEnd());
    }
}

void Pass::TrialStart(std::string_view name, const XML_Char** attributes) {
    TrialState& trial = *trial_;
    const PartChecker& part = part_;
    const History& history = part.history_;
    const std::string element = NameAsWritten(name);
    const std::string_view parent = !trial.opened.empty() ? std::string_view(trial.opened.back())
                                    : trial.inherited > 0
                                        ? std::string_view(part.stack_[trial.inherited - 1].name)
                                        : std::string_view();
    const std::size_t depth = trial.inherited + trial.opened.size() + 1;
    bool bad = depth > kMaxDepth || StructureForbids(parent, element, trial.notes > 0) ||
               (history.maxClosedDepth > 0 && depth > history.maxClosedDepth + kDepthMargin);
    for (const XML_Char** a = attributes; a[0] != nullptr && !bad; a += 2) {
        const int space = IdSpace(element, a[0]);
        bad = space > 0 && history.ids.count(Hash(a[1]) + static_cast<std::uint64_t>(space)) != 0;
    }
    if (bad) {
        trial.bad = true;
        Stop();
        return;
    }
    if (InSource()) {
        ++trial.tags;
        ++trial.sourceEvents;
        if (history.names.count(Hash(element)) != 0) {
            ++trial.known;
        } else {
            ++trial.unknown;
        }
        if (history.pairs.count(PairHash(parent, element)) == 0) {
            ++trial.newPairs;
        }
    }
    if ((KindOf(element) & kNote) != 0) {
        ++trial.notes;
    }
    trial.opened.push_back(element);
}

// ---------------------------------------------------------------------------------------

void PartChecker::SetFirstBytes(const std::uint8_t* data, std::size_t size) {
    if (size >= 2) {
        if ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == '<' && data[1] == 0)) {
            utf16_ = Utf16::Little;
        } else if ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0 && data[1] == '<')) {
            utf16_ = Utf16::Big;
        }
    }
}

// What a new parser reads first to take up the part where a repair resumes it: an XML
// declaration (with the part's encoding when that is not UTF-8), since the target already
// begins with whatever came before; then the start tags of the open elements. Nothing when
// nothing of the part is kept before the resume point: the part begins afresh there.
std::string PartChecker::Prime() const {
    if (keptBefore_ == 0 && stack_.empty()) {
        return {};
    }
    std::string prime = "<?xml version=\"1.0\" encoding=\"" +
                        (encoding_.empty() ? std::string("UTF-8") : encoding_) + "\"?>";
    for (const OpenElement& e : stack_) {
        prime += '<';
        prime += e.name;
        prime += '>';
    }
    return prime;
}

// "</name>" for the outermost `depth` open elements, innermost first, in the part's encoding:
// what completes the part when it is cut where just these were open.
std::string PartChecker::ClosingTags(std::size_t depth) const {
    std::string out;
    for (std::size_t i = std::min(depth, stack_.size()); i > 0; --i) {
        out += "</";
        out += stack_[i - 1].name;
        out += '>';
    }
    return utf16_ == Utf16::None ? out : ToUtf16(out, utf16_ == Utf16::Big);
}

// End tags for the innermost `count` open elements.
std::string PartChecker::Closings(std::size_t count) const {
    std::string out;
    for (std::size_t i = stack_.size(); i > 0 && stack_.size() - i < count; --i) {
        out += "</";
        out += stack_[i - 1].name;
        out += '>';
    }
    return out;
}

void PartChecker::Collect(std::vector<std::string>& list, std::string value) {
    if (value.empty() || list.size() >= kMaxCollected ||
        collectedBytes_ + value.size() > kMaxCollectedBytes ||
        std::find(list.begin(), list.end(), value) != list.end()) {
        return;
    }
    collectedBytes_ += value.size();
    list.push_back(std::move(value));
}

void PartChecker::StructureFault(std::int64_t at, std::int64_t sound) {
    if (result_.firstStructureFault < 0) {
        result_.firstStructureFault = at;
    }
    if (Trusted() && !suspicion_.active && suspicions_ < kMaxSuspicions &&
        stackBytes_ <= kMaxSuspicionStackBytes) {
        ++suspicions_;
        suspicion_.active = true;
        suspicion_.at = sound;
        suspicion_.stack = stack_;
        suspicion_.stackBytes = stackBytes_;
        suspicion_.notes = notes_;
    }
}

void PartChecker::HardStop(Pass& pass, XmlCut reason, std::int64_t cut, std::size_t depth) {
    if (stopReason_ == XmlCut::None) {
        stopReason_ = reason;
        stopCut_ = cut;
        stopDepth_ = depth;
    }
    pass.Stop();
}

// Reads the source from `from` and feeds it to the pass, writing it to the target as it
// goes. A token that is still unfinished after a read is read on in one piece as large as
// itself, so that a parser that scans an unfinished token anew on every feed does so a few
// times only and the check stays linear in the part.
Outcome PartChecker::Stream(Pass& pass, std::int64_t from) {
    XML_Parser parser = pass.Parser();
    std::int64_t pos = from;
    // After a repair the part is read in small pieces at first: another fault close by
    // would make the rest of a whole block be read again.
    std::int64_t block = from == 0 ? kReadBlock : kReadBlock / 16;
    while (pos < limit_) {
        const std::int64_t pending = pos - lastEvent_;
        if (pending > kMaxTokenBytes) {
            stopReason_ = XmlCut::TokenTooLarge;
            stopCut_ = suspectText_ ? lastMarkupEnd_ : safeEnd_;
            stopDepth_ = stack_.size();
            return Outcome::Stopped;
        }
        const std::int64_t want =
            std::min(std::max(block, pending), std::min(limit_ - pos, kMaxTokenBytes));
        block = std::min(2 * block, kReadBlock);
        void* buffer = XML_GetBuffer(parser, static_cast<int>(want));
        if (buffer == nullptr || !in_.Seek(pos)) {
            return Outcome::ReadFailed;
        }
        const std::int64_t got = in_.Read(buffer, static_cast<std::size_t>(want));
        if (got <= 0) {
            return Outcome::ReadFailed;
        }
        if (!out_.Append(buffer, static_cast<std::size_t>(got))) {
            return Outcome::WriteFailed;
        }
        if (pos == 0) {
            SetFirstBytes(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(got));
        }
        result_.workBytes += pending + got;
        pos += got;
        readEnd_ = pos;
        if (XML_ParseBuffer(parser, static_cast<int>(got), 0) != XML_STATUS_OK) {
            // The parser stops at the error: what was fed past it was not scanned.
            result_.workBytes -= std::clamp<std::int64_t>(pos - pass.ErrorOffset(), 0, got);
            return stopReason_ != XmlCut::None ? Outcome::Stopped : Outcome::Fault;
        }
    }
    if (limit_ < length_) {
        return Outcome::Ended;  // the rest is not the document's
    }
    if (XML_ParseBuffer(parser, 0, 1) != XML_STATUS_OK) {
        return stopReason_ != XmlCut::None ? Outcome::Stopped : Outcome::Fault;
    }
    return Outcome::Ended;
}

bool PartChecker::CanStepOver() const {
    return Trusted() && utf16_ == Utf16::None && !rootClosed_ &&
           static_cast<int>(result_.repairedAt.size()) < kMaxRepairs &&
           stepOvers_ < kMaxStepOvers && trialWork_ < kTrialBudget + 2 * length_;
}

// The text from `from` on with every character the part may not hold replaced (a run of
// them by one replacement character), every undefined entity reference dropped, up to the
// next piece of markup. False when no markup follows within reach.
bool PartChecker::CleanText(const Window& window, std::int64_t from, Candidate& out) const {
    std::string text;
    bool lastBad = false;
    auto bad = [&] {
        if (!lastBad) {
            text += Replacement();
        }
        lastBad = true;
    };
    std::int64_t p = from;
    while (p - from < kResyncReach) {
        const int b = window.At(p);
        if (b < 0) {
            return false;
        }
        if (b == '<') {
            const int next = window.At(p + 1);
            if (next == '/' || next == '!' || next == '?' || IsNameStartByte(next)) {
                out.text = std::move(text);
                out.resume = p;
                return true;
            }
            bad();
            ++p;
        } else if (b == '&') {
            std::int64_t semi = p + 1;
            while (semi - p < 40 && window.At(semi) >= 0 && window.At(semi) != ';' &&
                   (IsNameByte(window.At(semi)) || window.At(semi) == '#')) {
                ++semi;
            }
            if (window.At(semi) != ';' || semi == p + 1) {
                bad();
                ++p;
                continue;
            }
            const std::string body = window.Slice(p + 1, semi);
            bool keep =
                body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos";
            if (!keep && body.size() > 1 && body[0] == '#') {
                const bool hex = body[1] == 'x';
                std::uint32_t cp = 0;
                bool digits = body.size() > (hex ? 2u : 1u);
                for (std::size_t i = hex ? 2 : 1; i < body.size() && digits; ++i) {
                    const int v = hex ? HexValue(body[i])
                                      : (body[i] >= '0' && body[i] <= '9' ? body[i] - '0' : -1);
                    digits = v >= 0 && cp < 0x110000;
                    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(std::max(v, 0));
                }
                keep = digits && IsXmlChar(cp);
            }
            if (keep) {
                text += window.Slice(p, semi + 1);
                lastBad = false;
            }
            p = semi + 1;  // a reference the part cannot resolve is dropped
        } else if (b == ']' && window.At(p + 1) == ']' && window.At(p + 2) == '>') {
            text += "]]&gt;";
            lastBad = false;
            p += 3;
        } else {
            int length = 0;
            if (utf8_) {
                const std::int64_t offset = p - window.start;
                length = Utf8CharLength(window.bytes.data() + offset,
                                        window.bytes.size() - static_cast<std::size_t>(offset));
            } else {
                length = b >= 0x20 || b == '\t' || b == '\n' || b == '\r' ? 1 : 0;
            }
            if (length == 0) {
                bad();
                ++p;
            } else {
                text += window.Slice(p, p + length);
                lastBad = false;
                p += length;
            }
        }
    }
    return false;
}

// The ways of stepping over a fault, likeliest first. `sound` is the last sound point,
// `fault` where the parser stopped. What the bytes at the sound point begin (a start tag,
// an end tag, a reference, text) tells what was damaged.
std::vector<Candidate> PartChecker::Candidates(const Window& window, std::int64_t sound,
                                               std::int64_t fault, int code) const {
    std::vector<Candidate> out;
    auto add = [&](std::string text, std::int64_t resume) {
        if (resume > sound || (resume == sound && !text.empty())) {
            out.push_back({std::move(text), resume});
        }
    };
    auto nameAt = [&](std::int64_t p) {
        std::string name;
        while (IsNameByte(window.At(p)) && name.size() < 256) {
            name += static_cast<char>(window.At(p++));
        }
        return name;
    };
    // Resync points: where markup begins after the fault.
    std::vector<std::int64_t> marks;
    for (std::int64_t p = std::max(fault, sound + 1);
         p < fault + kResyncReach && static_cast<int>(marks.size()) < kMaxResyncPoints; ++p) {
        if (window.At(p) < 0) {
            break;
        }
        if (window.At(p) == '<') {
            const int next = window.At(p + 1);
            if (next == '/' || next == '!' || next == '?' || IsNameStartByte(next)) {
                marks.push_back(p);
            }
        }
    }
    // The end of a damaged tag, when one follows the fault before the next markup.
    std::int64_t tagEnd = -1;
    for (std::int64_t p = fault; p < fault + kResyncReach && window.At(p) >= 0; ++p) {
        if (window.At(p) == '<') {
            break;
        }
        if (window.At(p) == '>') {
            tagEnd = p + 1;
            break;
        }
    }
    const std::string top = stack_.empty() ? std::string() : stack_.back().name;
    const int first = window.At(sound);
    const int second = window.At(sound + 1);
    const bool contiguous = window.start <= sound;
    std::string damagedStart;  // the name of a start tag that was damaged

    if (first == '<' && second == '/') {
        const std::string name = nameAt(sound + 2);
        std::int64_t p = sound + 2 + static_cast<std::int64_t>(name.size());
        while (IsWhite(static_cast<char>(window.At(p)))) {
            ++p;
        }
        if (code == XML_ERROR_TAG_MISMATCH && window.At(p) == '>') {
            // An end tag for an element further out: the end tags between were lost.
            for (std::size_t i = stack_.size(); i-- > 1 && stack_.size() - i <= 8;) {
                if (stack_[i - 1].name == name) {
                    add(Closings(stack_.size() - i), sound);
                    break;
                }
            }
            if (!top.empty()) {
                add("</" + top + ">", p + 1);  // the end tag's name was hit
            }
            add("", p + 1);  // a stray end tag
        } else if (tagEnd >= 0) {
            if (!top.empty()) {
                add("</" + top + ">", tagEnd);
            }
            add("", tagEnd);
        }
    } else if (first == '<' && IsNameStartByte(second)) {
        const std::string name = nameAt(sound + 1);
        const int after = window.At(sound + 1 + static_cast<std::int64_t>(name.size()));
        const bool whole = sound + 1 + static_cast<std::int64_t>(name.size()) < fault &&
                           (IsWhite(static_cast<char>(after)) || after == '/' || after == '>');
        if (whole && contiguous && fault - sound <= kMaxKeptTagBytes && window.At(fault) >= 0 &&
            window.At(fault) != '<') {
            const std::string head = window.Slice(sound, fault);
            add(head + ">", fault + 1);  // the byte at the fault was the tag's end
            add(head, fault + 1);        // a stray byte inside the tag
        }
        if (whole) {
            damagedStart = name;
            if (tagEnd >= 0) {
                add("<" + name + ">", tagEnd);  // the attributes dropped, the text kept
            }
        }
    } else if (first == '&') {
        std::int64_t semi = sound + 1;
        while (semi - sound < 40 && IsNameByte(window.At(semi))) {
            ++semi;
        }
        if (window.At(semi) == ';') {
            add("", semi + 1);  // an undefined entity reference dropped
        }
    } else if (first >= 0 && first != '<' && contiguous) {
        // A '<' that was hit: text where a tag should begin.
        std::int64_t k = sound;
        while (k - sound < 256 && IsWhite(static_cast<char>(window.At(k)))) {
            ++k;
        }
        const int next = window.At(k + 1);
        if (window.At(k) >= 0 && window.At(k) != '<' && window.At(k) != '&' && k <= fault &&
            (IsNameStartByte(next) || next == '/' || next == '?' || next == '!')) {
            add(window.Slice(sound, k) + "<", k + 1);
        }
    }
    if (first >= 0 && first != '<' && contiguous) {
        Candidate cleaned;
        if (CleanText(window, sound, cleaned)) {
            add(std::move(cleaned.text), cleaned.resume);
        }
    }
    if (code == kStructureFault) {
        // Elements the odd structure stands in that should have been closed before it: their
        // end tags were hit.
        for (std::size_t k = 1; k <= 2 && k < stack_.size(); ++k) {
            add(Closings(k), sound);
        }
    }
    // Resync at the next pieces of markup, with the open elements as they were, with the
    // damaged start tag's element opened, or with one or two elements closed whose end tags
    // the damage took.
    for (const std::int64_t mark : marks) {
        add("", mark);
        if (!damagedStart.empty()) {
            add("<" + damagedStart + ">", mark);
        }
        for (std::size_t k = 1; k <= 2 && k < stack_.size(); ++k) {
            add(Closings(k), mark);
        }
    }
    return out;
}

int PartChecker::Trial(const Window& window, const std::string& prime, const Candidate& candidate) {
    if (candidate.resume < window.start || candidate.resume > window.End()) {
        return -1;
    }
    TrialState trial;
    trial.inherited = stack_.size();
    trial.notes = notes_;
    Pass pass(*this, Mode::Trial, prime, candidate.text, candidate.resume, &trial);
    if (!pass.Ready() || !pass.FeedHead() || trial.bad) {
        return -1;
    }
    const std::int64_t end = std::min(window.End(), candidate.resume + kTrialMaxBytes);
    std::int64_t pos = candidate.resume;
    std::int64_t piece = kTrialBytes;
    bool accepted = false;
    while (pos < end) {
        const std::int64_t size = std::min(piece, end - pos);
        const std::int64_t offset = pos - window.start;
        result_.workBytes += size;
        trialWork_ += size;
        if (XML_Parse(pass.Parser(), reinterpret_cast<const char*>(window.bytes.data() + offset),
                      static_cast<int>(size), 0) != XML_STATUS_OK ||
            trial.bad) {
            // Sound for several tags up to another fault: that one is stepped over in turn.
            // An end tag that does not match says the nesting assumed here is wrong.
            if (trial.bad || trial.tags < kTrialTags ||
                XML_GetErrorCode(pass.Parser()) == XML_ERROR_TAG_MISMATCH) {
                return -1;
            }
            accepted = true;
            break;
        }
        pos += size;
        piece *= 2;  // an unfinished token is scanned anew with each piece
        if (pos - candidate.resume >= kTrialBytes && trial.tags >= kTrialTags) {
            accepted = true;
            break;
        }
    }
    if (!accepted) {
        const bool atEnd = pos >= limit_;
        accepted = (atEnd && trial.tags >= 1) ||
                   (pos - candidate.resume >= kTrialMaxBytes && trial.sourceEvents > 0);
    }
    if (!accepted) {
        return -1;
    }
    if (history_.names.size() >= 8 && trial.unknown > 0 && trial.known == 0) {
        return -1;  // nothing but elements the part never had
    }
    if (history_.elements < kHistoryToJudge) {
        return 0;
    }
    return 2 * trial.unknown + trial.newPairs;
}

// Looks for a way over the fault that lets the part go on as the same document, and takes
// the likeliest. False when there is none: the part is then cut.
bool PartChecker::ReadInto(std::int64_t from, std::int64_t to, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (to <= from) {
        return true;
    }
    bytes.resize(static_cast<std::size_t>(to - from));
    if (!in_.Seek(from)) {
        return false;
    }
    const std::int64_t got = in_.Read(bytes.data(), bytes.size());
    bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    return got >= 0;
}

bool PartChecker::StepOverSuspicion(Candidate& repair) {
    // The state just before the odd structure, for the candidates and their trials.
    std::swap(stack_, suspicion_.stack);
    std::swap(stackBytes_, suspicion_.stackBytes);
    std::swap(notes_, suspicion_.notes);
    if (StepOver(suspicion_.at, suspicion_.at, kStructureFault, repair)) {
        suspicion_ = {};
        rootClosed_ = false;
        return true;
    }
    std::swap(stack_, suspicion_.stack);
    std::swap(stackBytes_, suspicion_.stackBytes);
    std::swap(notes_, suspicion_.notes);
    return false;
}

bool PartChecker::StepOver(std::int64_t sound, std::int64_t fault, int code, Candidate& repair) {
    fault = std::max(fault, sound);
    if (fault <= lastFault_) {
        return false;  // no headway since the last repair
    }
    lastFault_ = fault;
    Window window;
    window.start = fault - sound <= kMaxKeptTagBytes ? sound : fault;
    const std::int64_t end = std::min(limit_, fault + kResyncReach + kTrialMaxBytes);
    if (!ReadInto(window.start, end, window.bytes)) {
        return false;
    }
    if (window.start > sound) {
        window.headStart = sound;
        if (!ReadInto(sound, sound + 256, window.head)) {
            return false;
        }
    }

    const std::vector<Candidate> candidates = Candidates(window, sound, fault, code);
    const std::int64_t keptBefore = keptBefore_;
    keptBefore_ = sound;
    const std::string prime = Prime();
    int best = -1;
    const Candidate* chosen = nullptr;
    for (const Candidate& candidate : candidates) {
        if (trialWork_ >= kTrialBudget + 2 * length_) {
            break;
        }
        const int penalty = Trial(window, prime, candidate);
        if (penalty >= 0 && (best < 0 || penalty < best)) {
            best = penalty;
            chosen = &candidate;
            if (penalty == 0) {
                break;
            }
        }
    }
    if (chosen == nullptr) {
        keptBefore_ = keptBefore;
        return false;
    }
    if (!out_.Resume(sound, chosen->text, chosen->resume)) {
        return false;
    }
    if (result_.repairedAt.empty() || sound - lastResume_ > kSpotGap) {
        result_.repairedAt.push_back(sound);
    }
    lastResume_ = chosen->resume;
    repair = *chosen;
    suspicion_ = {};  // a repair cannot be gone back on
    ++stepOvers_;
    // The next pass reads again what this one read past the resume point.
    trialWork_ += std::max<std::int64_t>(readEnd_ - chosen->resume, 0) +
                  static_cast<std::int64_t>(prime.size() + chosen->text.size());
    // The repair's text is read by the next pass; what it opens and closes is kept there.
    safeEnd_ = chosen->resume;
    lastMarkupEnd_ = chosen->resume;
    lastEvent_ = chosen->resume;
    suspectText_ = false;
    inCdata_ = false;
    return true;
}

bool PartChecker::Cut(XmlCut reason, std::int64_t at, std::size_t depth) {
    result_.state = XmlPartState::Completed;
    result_.cut = reason;
    result_.keptBytes = at;
    const std::string closing = ClosingTags(depth);
    return out_.Finish(at, closing);
}

XmlPartResult PartChecker::Run() {
    XmlPartResult failed;
    failed.state = XmlPartState::WriteFailed;
    length_ = std::max<std::int64_t>(in_.Size(), 0);
    limit_ =
        Trusted() ? length_ : std::min(length_, std::max<std::int64_t>(options_.untrustedFrom, 0));
    result_.totalBytes = length_;

    std::string text;
    std::int64_t resume = 0;
    for (;;) {
        Pass pass(*this, Mode::Main, Prime(), text, resume, nullptr);
        if (!pass.Ready() || !pass.FeedHead()) {
            return failed;
        }
        const Outcome outcome = Stream(pass, resume);
        if (outcome == Outcome::WriteFailed) {
            return failed;
        }
        if (outcome == Outcome::Ended) {
            if (limit_ < length_) {
                if (!Cut(XmlCut::Untrusted, suspectText_ ? lastMarkupEnd_ : safeEnd_,
                         stack_.size())) {
                    return failed;
                }
            } else {
                result_.state =
                    result_.repairedAt.empty() ? XmlPartState::WellFormed : XmlPartState::Repaired;
                result_.keptBytes = length_;
            }
            break;
        }
        if (outcome == Outcome::Stopped) {
            if (!Cut(stopReason_, stopCut_, stopDepth_)) {
                return failed;
            }
            break;
        }
        const std::int64_t sound = suspectText_ ? lastMarkupEnd_ : safeEnd_;
        if (outcome == Outcome::Fault) {
            const std::int64_t fault = std::max(pass.ErrorOffset(), resume);
            if (result_.firstFault < 0) {
                result_.firstFault = fault;
            }
            const int code = static_cast<int>(XML_GetErrorCode(pass.Parser()));
            Candidate repair;
            if (CanStepOver() && ((suspicion_.active && StepOverSuspicion(repair)) ||
                                  StepOver(sound, fault, code, repair))) {
                text = std::move(repair.text);
                resume = repair.resume;
                continue;
            }
        }
        // A part that could not be read to its end counts as cut where reading stopped.
        if (!Cut(XmlCut::Broken, sound, stack_.size())) {
            return failed;
        }
        break;
    }
    if (!rootSeen_) {
        result_.state = XmlPartState::Unusable;
    }
    return std::move(result_);
}

// Streams source through the checker, writing the part to target when there is one.
XmlPartResult Run(const std::wstring& source, platform::File* target,
                  const XmlPartOptions& options) {
    platform::File in = platform::File::OpenRead(source);
    if (!in.IsOpen()) {
        return {};
    }
    if (in.Size() < 0) {
        XmlPartResult failed;
        failed.state = XmlPartState::Unusable;
        return failed;
    }
    PartChecker checker(in, target, options);
    return checker.Run();
}

}  // namespace

bool HasTarget(XmlPartState state) {
    return state == XmlPartState::WellFormed || state == XmlPartState::Repaired ||
           state == XmlPartState::Completed;
}

XmlPartResult RewriteXmlPart(const std::wstring& source, const std::wstring& target,
                             const XmlPartOptions& options) {
    if (!platform::IsRegularFile(source)) {
        return {};
    }
    XmlPartResult result;
    {
        platform::File out = platform::File::Create(target, /*readWrite=*/true);
        if (!out.IsOpen()) {
            result.state = XmlPartState::WriteFailed;
            return result;
        }
        result = Run(source, &out, options);
    }
    if (!HasTarget(result.state)) {
        platform::DeleteFile(target);
    }
    return result;
}

XmlPartResult CheckXmlPart(const std::wstring& source, const XmlPartOptions& options) {
    return Run(source, nullptr, options);
}

}  // namespace engine
