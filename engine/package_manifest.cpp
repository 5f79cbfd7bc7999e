/*
 * Reads three kinds of XML part of a salvaged package with expat, and rewrites one of them. Each
 * reader struct is handed to the parser as user data, and its static callbacks build up its state
 * while one XML_Parse call runs over the whole text. ManifestReader keeps each manifest
 * file-entry, with its XML as written, in a SalvagedManifest. KindReader reads only as far as the
 * first child of office:body to learn a sub-document's media type and version. MetadataPruner
 * notes the byte ranges of RDF elements that name parts no longer present; PruneMetadataManifest
 * cuts those ranges out and writes the part back in place.
 */
#include "engine/package_manifest.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace engine {

namespace {

// No manifest or metadata manifest comes near this; a larger one is read this far.
constexpr std::size_t kMaxPartBytes = 16 << 20;
// The deepest nesting these parts have is five; garbage may nest without end.
constexpr int kMaxDepth = 32;
// Namespaced names come from the parser as the namespace, this separator, the local name.
constexpr char kNsSep = '\x01';

// Compared byte for byte with the namespace part that Split returns, so a URI differing in any
// character counts as another namespace.
constexpr char kOfficeNamespace[] = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr char kMathNamespace[] = "http://www.w3.org/1998/Math/MathML";
constexpr char kRdfNamespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Reads up to kMaxPartBytes of the file; false when it cannot be read. `whole` tells whether
// that was all of it.
bool ReadPart(const std::wstring& path, std::string& text, bool& whole) {
    platform::File in = platform::File::OpenRead(path);
    if (!in.IsOpen()) {
        return false;
    }
    const std::int64_t size = in.Size();
    if (size < 0) {
        return false;
    }
    // The read is capped at kMaxPartBytes. An empty file skips Read, gets 0, and counts as whole
    // because 0 equals its size.
    text.resize(static_cast<std::size_t>(std::min<std::int64_t>(size, kMaxPartBytes)));
    const std::int64_t got = text.empty() ? 0 : in.Read(text.data(), text.size());
    if (got < 0) {
        return false;
    }
    // A short read shrinks text to what came back, and whole is then false because got is below
    // size.
    text.resize(static_cast<std::size_t>(got));
    whole = got == size;
    return true;
}

bool WritePart(const std::wstring& path, const std::string& text) {
    platform::SetNormal(path);
    platform::File out = platform::File::Create(path);
    if (!out.IsOpen()) {
        return false;
    }
    // On a failed write the partial file is closed and deleted, so no truncated part is left at
    // path.
    if (!out.Write(text.data(), text.size())) {
        out.Close();
        platform::DeleteFileEvenIfReadOnly(path);
        return false;
    }
    return true;
}

// A namespaced name split into its namespace (empty for none) and local name.
struct Name {
    std::string_view ns;
    std::string_view local;
};

Name Split(const char* expanded) {
    const std::string_view name(expanded);
    // Without the separator the name has no namespace: "a\x01b" gives ns "a" and local "b", while
    // "b" alone gives an empty ns.
    const std::size_t sep = name.find(kNsSep);
    if (sep == std::string_view::npos) {
        return {{}, name};
    }
    return {name.substr(0, sep), name.substr(sep + 1)};
}

bool Is(const char* expanded, std::string_view ns, std::string_view local) {
    const Name n = Split(expanded);
    return n.ns == ns && n.local == local;
}

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += attribute ? "&quot;" : "\"";
                break;
            // Kept as they are: an attribute value would turn them into blanks.
            case '\t':
                out += attribute ? "&#9;" : "\t";
                break;
            case '\n':
                out += attribute ? "&#10;" : "\n";
                break;
            // A carriage return is escaped in text as well as in attributes, because a parser
            // turns a literal CR into a line feed in both.
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
}

// The manifest is read with names as written (prefix and local name): a manifest whose root
// lost its namespace declaration to damage, or never had one, still gives its entries. Its
// elements are told by their local names, and written anew with the names they had.
std::string_view LocalName(std::string_view qualified) {
    // The part after the last colon is taken: "manifest:file-entry" gives "file-entry", and
    // "xmlns:manifest" gives "manifest".
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Writes an element's start tag without its closing '>', attributes (namespace declarations
// among them) as they were.
void AppendStartTag(std::string& out, const char* name, const char** attributes) {
    out += '<';
    out += name;
    // expat passes attributes as name/value pairs, ending with a null name.
    for (const char** a = attributes; a[0] != nullptr; a += 2) {
        out += ' ';
        out += a[0];
        out += "=\"";
        AppendEscaped(out, a[1], /*attribute=*/true);
        out += '"';
    }
}

// ---------------------------------------------------------------------------------------
// The manifest

struct ManifestReader {
    XML_Parser parser = nullptr;
    SalvagedManifest* manifest = nullptr;
    // depth counts the elements open right now; entryDepth is compared with it to tell when the
    // entry's own end tag arrives.
    int depth = 0;
    int entryDepth = -1;   // depth of the file-entry being read, -1 outside one
    bool tagOpen = false;  // a start tag of the entry was written without its '>'
    // Collects the file-entry being read: its path, media type, encryption flag and its XML text,
    // built tag by tag.
    ManifestEntry entry;
    bool tooDeep = false;

    void CloseTag() {
        if (tagOpen) {
            entry.xml += '>';
            tagOpen = false;
        }
    }

    static void OnStart(void* data, const char* name, const char** attributes) {
        auto& r = *static_cast<ManifestReader*>(data);
        // depth holds the value before the increment, so the root is at 0 and its children at 1.
        const int depth = r.depth++;
        // Stopping here makes XML_Parse fail, so the manifest is not reported as well formed.
        if (r.depth > kMaxDepth) {
            r.tooDeep = true;
            XML_StopParser(r.parser, XML_FALSE);
            return;
        }
        if (depth == 0) {
            // A root with another local name stops the parse with found left false, so no entries
            // are kept.
            if (LocalName(name) != "manifest") {
                XML_StopParser(r.parser, XML_FALSE);
                return;
            }
            r.manifest->found = true;
            std::string tag;
            AppendStartTag(tag, name, attributes);
            // Drops the '<' and the name, leaving the attribute text with its leading space:
            // <m:manifest xmlns:m="u"> gives ' xmlns:m="u"'.
            r.manifest->rootAttributes = tag.substr(1 + std::strlen(name));
            for (const char** a = attributes; a[0] != nullptr; a += 2) {
                // The xmlns check keeps a declaration such as xmlns:version, whose local name is
                // also "version", from being taken as the version.
                if (LocalName(a[0]) == "version" && std::strncmp(a[0], "xmlns", 5) != 0) {
                    r.manifest->rootVersion = a[1];
                }
            }
            return;
        }
        if (r.entryDepth < 0) {
            // Only children of the root start an entry; other elements at any depth outside an
            // entry are skipped.
            if (depth != 1 || LocalName(name) != "file-entry") {
                return;  // anything else a manifest may hold is not kept
            }
            r.entryDepth = depth;
            r.entry = ManifestEntry{};
            for (const char** a = attributes; a[0] != nullptr; a += 2) {
                if (LocalName(a[0]) == "full-path") {
                    r.entry.path = a[1];
                } else if (LocalName(a[0]) == "media-type") {
                    r.entry.mediaType = a[1];
                }
            }
        } else {
            // A child element first ends its parent's open start tag with '>'.
            r.CloseTag();
            if (LocalName(name) == "encryption-data") {
                r.entry.encrypted = true;
            }
        }
        // The tag is left without '>' so that OnEnd can make it "/>" when no child or text
        // follows.
        AppendStartTag(r.entry.xml, name, attributes);
        r.tagOpen = true;
    }

    static void OnEnd(void* data, const char* name) {
        auto& r = *static_cast<ManifestReader*>(data);
        // After the decrement, depth equals the depth at which this element started.
        const int depth = --r.depth;
        if (r.entryDepth < 0 || depth < r.entryDepth) {
            return;
        }
        // tagOpen still set means nothing came between start and end, so the element is written as
        // an empty-element tag.
        if (r.tagOpen) {
            r.entry.xml += "/>";
            r.tagOpen = false;
        } else {
            r.entry.xml += "</" + std::string(name) + ">";
        }
        if (depth == r.entryDepth) {
            r.entryDepth = -1;
            // An entry without a path is dropped, and so is a later entry repeating a path: the
            // first one wins.
            if (!r.entry.path.empty() && r.manifest->Find(r.entry.path) == nullptr) {
                r.manifest->entries.push_back(std::move(r.entry));
            }
        }
    }

    static void OnText(void* data, const char* text, int length) {
        auto& r = *static_cast<ManifestReader*>(data);
        // Text between entries is not kept; text inside an entry closes any open tag and is
        // escaped as element text.
        if (r.entryDepth >= 0) {
            r.CloseTag();
            AppendEscaped(r.entry.xml, std::string_view(text, static_cast<std::size_t>(length)),
                          /*attribute=*/false);
        }
    }
};

// ---------------------------------------------------------------------------------------
// Sub-documents

std::string MediaTypeOfBody(std::string_view local) {
    // Maps the local name of office:body's first child to a media type; any other name gives an
    // empty string.
    static const std::pair<std::string_view, const char*> kKinds[] = {
        {"text", "application/vnd.oasis.opendocument.text"},
        {"spreadsheet", "application/vnd.oasis.opendocument.spreadsheet"},
        {"chart", "application/vnd.oasis.opendocument.chart"},
        {"drawing", "application/vnd.oasis.opendocument.graphics"},
        {"presentation", "application/vnd.oasis.opendocument.presentation"},
        {"image", "application/vnd.oasis.opendocument.image"},
        {"formula", "application/vnd.oasis.opendocument.formula"},
    };
    for (const auto& [body, type] : kKinds) {
        if (local == body) {
            return type;
        }
    }
    return {};
}

struct KindReader {
    XML_Parser parser = nullptr;
    SubDocumentKind kind;
    int depth = 0;
    bool inBody = false;

    static void OnStart(void* data, const char* name, const char** attributes) {
        auto& r = *static_cast<KindReader*>(data);
        const int depth = r.depth++;
        if (depth == 0) {
            // A MathML root is taken as a formula with no version, and nothing further is read.
            if (Is(name, kMathNamespace, "math")) {
                r.kind.mediaType = MediaTypeOfBody("formula");
                XML_StopParser(r.parser, XML_FALSE);
                return;
            }
            // A root outside the office namespace stops the parse with the kind left empty.
            if (Split(name).ns != kOfficeNamespace) {
                XML_StopParser(r.parser, XML_FALSE);
                return;
            }
            for (const char** a = attributes; a[0] != nullptr; a += 2) {
                if (Is(a[0], kOfficeNamespace, "version")) {
                    r.kind.version = a[1];
                }
            }
        } else if (depth == 1 && Is(name, kOfficeNamespace, "body")) {
            r.inBody = true;
        } else if (depth == 2 && r.inBody) {
            if (Split(name).ns == kOfficeNamespace) {
                r.kind.mediaType = MediaTypeOfBody(Split(name).local);
            }
            XML_StopParser(r.parser, XML_FALSE);
        } else if (r.depth > kMaxDepth) {
            XML_StopParser(r.parser, XML_FALSE);
        }
    }

    static void OnEnd(void* data, const char*) {
        auto& r = *static_cast<KindReader*>(data);
        // The decrement leaves depth at 1 when an element directly under the root ends, so leaving
        // office:body clears inBody.
        if (--r.depth == 1) {
            r.inBody = false;
        }
    }
};

// ---------------------------------------------------------------------------------------
// The metadata manifest

// A part's path inside the package that an RDF reference names; empty when it names none
// (the package itself, an absolute reference, a fragment of the manifest).
std::string PartOfReference(std::string_view ref) {
    if (const std::size_t hash = ref.find('#'); hash != std::string_view::npos) {
        ref = ref.substr(0, hash);
    }
    // "./content.xml#x" becomes "content.xml" once the fragment and the leading "./" are gone.
    while (ref.substr(0, 2) == "./") {
        ref.remove_prefix(2);
    }
    const std::size_t colon = ref.find(':');
    if (ref.empty() || ref.front() == '/' ||
        (colon != std::string_view::npos && colon < ref.find('/'))) {
        return {};
    }
    std::string path;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        // Percent escapes with two hex digits are decoded: "a%20b" gives 2*16+0 = 32, a space. A
        // '%' without two hex digits after it is kept as it is.
        if (ref[i] == '%' && i + 2 < ref.size() && hex(ref[i + 1]) >= 0 && hex(ref[i + 2]) >= 0) {
            path += static_cast<char>(hex(ref[i + 1]) * 16 + hex(ref[i + 2]));
            i += 2;
        } else {
            path += ref[i];
        }
    }
    return path;
}

struct MetadataPruner {
    XML_Parser parser = nullptr;
    // Tells whether a part path is still in the package; a reference to one that is not gets its
    // element removed.
    const std::function<bool(const std::string&)>* present = nullptr;
    struct Open {
        // Byte offset and length of the element's start tag in the text, from expat's current
        // event.
        std::int64_t start = 0;
        std::int64_t startLength = 0;
        bool remove = false;
    };
    std::vector<Open> open;
    // Half-open [start, end) byte ranges of the elements to cut, in the order their end tags came.
    std::vector<std::pair<std::int64_t, std::int64_t>> removed;
    std::vector<std::string> pruned;
    bool tooDeep = false;

    static void OnStart(void* data, const char*, const char** attributes) {
        auto& r = *static_cast<MetadataPruner*>(data);
        Open element;
        element.start = XML_GetCurrentByteIndex(r.parser);
        element.startLength = XML_GetCurrentByteCount(r.parser);
        if (r.open.size() >= static_cast<std::size_t>(kMaxDepth)) {
            r.tooDeep = true;
            XML_StopParser(r.parser, XML_FALSE);
            return;
        }
        // The root (rdf:RDF) itself is never taken out.
        for (const char** a = attributes; !r.open.empty() && a[0] != nullptr; a += 2) {
            if (Is(a[0], kRdfNamespace, "about") || Is(a[0], kRdfNamespace, "resource")) {
                const std::string part = PartOfReference(a[1]);
                if (!part.empty() && !(*r.present)(part)) {
                    element.remove = true;
                    // Each missing part is listed once, however many elements name it.
                    if (std::find(r.pruned.begin(), r.pruned.end(), part) == r.pruned.end()) {
                        r.pruned.push_back(part);
                    }
                }
            }
        }
        r.open.push_back(element);
    }

    static void OnEnd(void* data, const char*) {
        auto& r = *static_cast<MetadataPruner*>(data);
        if (r.open.empty()) {
            return;
        }
        const Open element = r.open.back();
        r.open.pop_back();
        if (!element.remove) {
            return;
        }
        // An empty-element tag ends where it began; any other element after its end tag.
        const std::int64_t count = XML_GetCurrentByteCount(r.parser);
        // For <x/> the start tag's own extent is used; otherwise the range runs to the end of the
        // end tag.
        const std::int64_t end = count == 0 ? element.start + element.startLength
                                            : XML_GetCurrentByteIndex(r.parser) + count;
        r.removed.emplace_back(element.start, end);
    }
};

// Widens a stretch to take out to the whole lines it fills, so that no blank line stays.
std::pair<std::int64_t, std::int64_t> WholeLines(const std::string& text, std::int64_t begin,
                                                 std::int64_t end) {
    std::int64_t from = begin;
    // Example: in "  <a/>\n", begin 2 and end 6 widen to {0, 7}; when other text shares the line,
    // the range stays as given.
    while (from > 0 && (text[from - 1] == ' ' || text[from - 1] == '\t')) {
        --from;
    }
    std::int64_t to = end;
    const auto size = static_cast<std::int64_t>(text.size());
    while (to < size && (text[to] == ' ' || text[to] == '\t' || text[to] == '\r')) {
        ++to;
    }
    if ((from == 0 || text[from - 1] == '\n') && to < size && text[to] == '\n') {
        return {from, to + 1};
    }
    return {begin, end};
}

// With namespaces, names come as namespace, kNsSep, local name; without them, as written with
// their prefixes.
XML_Parser MakeParser(bool namespaces = true) {
    XML_Parser parser =
        namespaces ? XML_ParserCreateNS(nullptr, kNsSep) : XML_ParserCreate(nullptr);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 6)
    if (parser != nullptr) {
        XML_SetReparseDeferralEnabled(parser, XML_FALSE);
    }
#endif
    return parser;
}

}  // namespace

const ManifestEntry* SalvagedManifest::Find(const std::string& path) const {
    // Linear search; the first entry with the path is returned.
    for (const ManifestEntry& entry : entries) {
        if (entry.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

bool SalvagedManifest::IsEncrypted(const std::string& path) const {
    const ManifestEntry* entry = Find(path);
    return entry != nullptr && entry->encrypted;
}

SalvagedManifest ReadManifest(const std::wstring& path, std::int64_t trustedBytes) {
    SalvagedManifest manifest;
    std::string text;
    bool whole = false;
    if (!ReadPart(path, text, whole)) {
        return manifest;
    }
    // A negative trustedBytes reads everything. A smaller count drops the rest of the text, and
    // the manifest then cannot be well formed.
    if (trustedBytes >= 0 && static_cast<std::size_t>(trustedBytes) < text.size()) {
        text.resize(static_cast<std::size_t>(trustedBytes));
        whole = false;
    }
    ManifestReader reader;
    reader.parser = MakeParser(/*namespaces=*/false);
    if (reader.parser == nullptr) {
        return manifest;
    }
    reader.manifest = &manifest;
    XML_SetUserData(reader.parser, &reader);
    XML_SetElementHandler(reader.parser, &ManifestReader::OnStart, &ManifestReader::OnEnd);
    XML_SetCharacterDataHandler(reader.parser, &ManifestReader::OnText);
    // One call with isFinal set parses the whole text; the int cast holds because text never
    // exceeds kMaxPartBytes.
    const bool parsed = XML_Parse(reader.parser, text.data(), static_cast<int>(text.size()),
                                  XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(reader.parser);
    // Stops made in OnStart also make parsed false, so a wrong root or too deep nesting leaves
    // wellFormed false.
    manifest.wellFormed = manifest.found && parsed && whole && !reader.tooDeep;
    return manifest;
}

std::string ManifestEntryXml(const std::string& path, const std::string& mediaType,
                             const std::string& version) {
    // The prefix is always "manifest:", and version is written only when given: ("a.xml",
    // "text/xml", "") gives <manifest:file-entry manifest:full-path="a.xml"
    // manifest:media-type="text/xml"/>.
    std::string out = "<manifest:file-entry manifest:full-path=\"";
    AppendEscaped(out, path, /*attribute=*/true);
    out += '"';
    if (!version.empty()) {
        out += " manifest:version=\"";
        AppendEscaped(out, version, /*attribute=*/true);
        out += '"';
    }
    out += " manifest:media-type=\"";
    AppendEscaped(out, mediaType, /*attribute=*/true);
    out += "\"/>";
    return out;
}

SubDocumentKind ReadSubDocumentKind(const std::wstring& path) {
    KindReader reader;
    std::string text;
    bool whole = false;
    if (!ReadPart(path, text, whole)) {
        return reader.kind;
    }
    reader.parser = MakeParser();
    if (reader.parser == nullptr) {
        return reader.kind;
    }
    XML_SetUserData(reader.parser, &reader);
    XML_SetElementHandler(reader.parser, &KindReader::OnStart, &KindReader::OnEnd);
    // The result is not checked: the handlers stop the parse on purpose once the kind is known,
    // which XML_Parse reports as an error.
    XML_Parse(reader.parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    XML_ParserFree(reader.parser);
    // Without a media type the version is dropped too, so the caller gets both or neither.
    if (reader.kind.mediaType.empty()) {
        reader.kind.version.clear();
    }
    return reader.kind;
}

bool PruneMetadataManifest(const std::wstring& path,
                           const std::function<bool(const std::string&)>& present,
                           std::vector<std::string>& pruned) {
    // pruned is emptied first, so every return leaves it empty or holding only this run's parts.
    pruned.clear();
    std::string text;
    bool whole = false;
    if (!ReadPart(path, text, whole)) {
        return false;
    }
    MetadataPruner pruner;
    pruner.parser = MakeParser();
    if (pruner.parser == nullptr) {
        return false;
    }
    pruner.present = &present;
    XML_SetUserData(pruner.parser, &pruner);
    XML_SetElementHandler(pruner.parser, &MetadataPruner::OnStart, &MetadataPruner::OnEnd);
    XML_Parse(pruner.parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    XML_ParserFree(pruner.parser);
    // When nothing was marked, the file is not rewritten.
    if (pruner.removed.empty()) {
        return true;
    }
    // Children end before their parents: what an element taken out holds goes with it.
    std::sort(pruner.removed.begin(), pruner.removed.end());
    std::string kept;
    std::int64_t from = 0;
    for (const auto& [start, stop] : pruner.removed) {
        // After the sort a range starting before from lies inside one already cut: a parent
        // [10,90) sets from to 90, so its child [20,40) is skipped. Ranges outside the text are
        // skipped too.
        if (start < from || start < 0 || stop > static_cast<std::int64_t>(text.size())) {
            continue;
        }
        const auto [begin, end] = WholeLines(text, start, stop);
        // Copies the text between the previous cut and this one.
        kept.append(text, static_cast<std::size_t>(from), static_cast<std::size_t>(begin - from));
        from = end;
    }
    kept.append(text, static_cast<std::size_t>(from));
    pruned = std::move(pruner.pruned);
    // The part is rewritten in place with the kept text; false when the write fails.
    return WritePart(path, kept);
}

}  // namespace engine
