#include "engine/xml_repair.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/file64.h"
#include "platform/platform.h"

namespace engine {

namespace {

// Bounds on what a part may make us keep: the open elements (a hostile part may nest
// without end), and the references and manifest paths gathered on the way.
constexpr std::size_t kMaxDepth = 10000;
constexpr std::size_t kMaxStackBytes = 1 << 20;
constexpr std::size_t kMaxCollected = 20000;
constexpr std::size_t kMaxCollectedBytes = 4 << 20;
constexpr std::size_t kMaxRefBytes = 1024;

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

class Checker {
    // An encoding the parser does not know (windows-1252, say) is read byte by byte, each
    // byte as the character of the same number. The part is only checked, never converted:
    // what matters is where its markup lies, and the markup is ASCII in every encoding a
    // part may declare.
    static int XMLCALL OnUnknownEncoding(void*, const XML_Char*, XML_Encoding* info) {
        for (int i = 0; i < 256; ++i) {
            info->map[i] = i;
        }
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        return XML_STATUS_OK;
    }

public:
    Checker() : parser_(XML_ParserCreate(nullptr)) {
        if (parser_ == nullptr) {
            return;
        }
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Checker::OnStart, &Checker::OnEnd);
        XML_SetCharacterDataHandler(parser_, &Checker::OnText);
        XML_SetCommentHandler(parser_, &Checker::OnComment);
        XML_SetProcessingInstructionHandler(parser_, &Checker::OnInstruction);
        XML_SetCdataSectionHandler(parser_, &Checker::OnCdataStart, &Checker::OnCdataEnd);
        XML_SetUnknownEncodingHandler(parser_, &Checker::OnUnknownEncoding, nullptr);
    }
    ~Checker() {
        if (parser_ != nullptr) {
            XML_ParserFree(parser_);
        }
    }
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    bool Ready() const { return parser_ != nullptr; }

    // Feeds the next piece of the part; false once the part has broken.
    bool Feed(const std::uint8_t* data, std::size_t size, bool last) {
        if (broken_) {
            return false;
        }
        if (XML_Parse(parser_, reinterpret_cast<const char*>(data), static_cast<int>(size),
                      last ? 1 : 0) != XML_STATUS_OK) {
            broken_ = true;
        }
        return !broken_;
    }

    bool Broken() const { return broken_; }
    // True when the part can be completed: its root element was opened and every open
    // element is known.
    bool Completable() const { return rootSeen_ && overflow_ == 0; }
    std::int64_t SafeEnd() const { return safeEnd_; }

    // Tells the byte order of a part in UTF-16 from its first bytes; other parts are in
    // encodings that write markup in ASCII (UTF-8 above all).
    void SetFirstBytes(const std::uint8_t* data, std::size_t size) {
        if (size >= 2) {
            if ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == '<' && data[1] == 0)) {
                utf16_ = Utf16::Little;
            } else if ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0 && data[1] == '<')) {
                utf16_ = Utf16::Big;
            }
        }
    }

    // "</name>" for every open element, innermost first, in the part's own encoding.
    std::string ClosingTags() const {
        std::string out;
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
            out += "</";
            out += *it;
            out += '>';
        }
        return utf16_ == Utf16::None ? out : ToUtf16(out, utf16_ == Utf16::Big);
    }

    XmlPartResult& Result() { return result_; }

private:
    enum class Utf16 { None, Little, Big };

    static Checker& Of(void* data) { return *static_cast<Checker*>(data); }

    // UTF-8 (as the parser reports names) to UTF-16 bytes.
    static std::string ToUtf16(const std::string& text, bool bigEndian) {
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

    // The element's name as the part writes it: taken from the raw bytes of its start tag
    // (the parser hands names over in UTF-8 whatever the part's encoding), or the parser's
    // name where the raw bytes are not at hand or the part is in UTF-16.
    std::string NameAsWritten(std::string_view reported) const {
        if (utf16_ != Utf16::None) {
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

    // The end of the event being reported: everything up to it is sound.
    void MarkSafe() {
        const XML_Index index = XML_GetCurrentByteIndex(parser_);
        const int count = XML_GetCurrentByteCount(parser_);
        if (index >= 0) {
            safeEnd_ = std::max<std::int64_t>(safeEnd_, index + std::max(count, 0));
        }
    }

    void Collect(std::vector<std::string>& list, std::string value) {
        if (value.empty() || list.size() >= kMaxCollected ||
            collectedBytes_ + value.size() > kMaxCollectedBytes ||
            std::find(list.begin(), list.end(), value) != list.end()) {
            return;
        }
        collectedBytes_ += value.size();
        list.push_back(std::move(value));
    }

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        Checker& self = Of(data);
        const std::string_view element(name);
        const bool root = !self.rootSeen_;
        self.rootSeen_ = true;
        if (self.overflow_ > 0 || self.stack_.size() >= kMaxDepth ||
            self.stackBytes_ + element.size() > kMaxStackBytes) {
            ++self.overflow_;
        } else {
            self.stack_.push_back(self.NameAsWritten(element));
            self.stackBytes_ += self.stack_.back().size();
        }
        const bool picture = IsPictureElement(element);
        const bool manifestEntry = LocalName(element) == "file-entry";
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            const std::string_view attribute(a[0]);
            if (picture && LocalName(attribute) == "href") {
                self.Collect(self.result_.pictureRefs, PackagePath(a[1]));
            } else if (manifestEntry && attribute == "manifest:full-path") {
                self.Collect(self.result_.manifestPaths, a[1]);
            } else if (root && attribute == "office:version") {
                self.result_.officeVersion = std::string(a[1]).substr(0, 64);
            }
        }
        self.MarkSafe();
    }

    static void XMLCALL OnEnd(void* data, const XML_Char* /*name*/) {
        Checker& self = Of(data);
        if (self.overflow_ > 0) {
            --self.overflow_;
        } else if (!self.stack_.empty()) {
            self.stackBytes_ -= self.stack_.back().size();
            self.stack_.pop_back();
        }
        self.MarkSafe();
    }

    // Text reported by the parser is whole: characters and references that are cut short at
    // the end of a buffer are held back until they are complete.
    static void XMLCALL OnText(void* data, const XML_Char* /*text*/, int /*length*/) {
        Checker& self = Of(data);
        if (!self.inCdata_) {
            self.MarkSafe();
        }
    }

    static void XMLCALL OnComment(void* data, const XML_Char* /*text*/) { Of(data).MarkSafe(); }

    static void XMLCALL OnInstruction(void* data, const XML_Char* /*target*/,
                                      const XML_Char* /*text*/) {
        Of(data).MarkSafe();
    }

    // A CDATA section is one piece: a cut inside it goes back to before its start.
    static void XMLCALL OnCdataStart(void* data) { Of(data).inCdata_ = true; }
    static void XMLCALL OnCdataEnd(void* data) {
        Checker& self = Of(data);
        self.inCdata_ = false;
        self.MarkSafe();
    }

    XML_Parser parser_;
    bool broken_ = false;
    bool rootSeen_ = false;
    bool inCdata_ = false;
    Utf16 utf16_ = Utf16::None;
    std::int64_t safeEnd_ = 0;
    std::vector<std::string> stack_;
    std::size_t stackBytes_ = 0;
    std::size_t overflow_ = 0;  // open elements beyond the bounds of the stack
    std::size_t collectedBytes_ = 0;
    XmlPartResult result_;
};

// Streams source through the checker, writing every block to target when there is one.
XmlPartResult Run(const std::wstring& source, platform::File* target) {
    XmlPartResult failed;
    platform::File in = platform::File::OpenRead(source);
    if (!in.IsOpen()) {
        return failed;
    }
    Checker checker;
    if (!checker.Ready()) {
        failed.state = XmlPartState::WriteFailed;
        return failed;
    }
    const std::int64_t length = in.Size();
    std::vector<std::uint8_t> buffer(kBlockSize);
    std::int64_t offset = 0;
    bool readFailed = length < 0;
    while (!readFailed && offset < length && !checker.Broken()) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, length - offset));
        if (!in.Seek(offset)) {
            readFailed = true;
            break;
        }
        const std::int64_t got = in.Read(buffer.data(), want);
        if (got <= 0) {
            readFailed = true;
            break;
        }
        if (target != nullptr && !target->Write(buffer.data(), static_cast<std::size_t>(got))) {
            failed.state = XmlPartState::WriteFailed;
            return failed;
        }
        if (offset == 0) {
            checker.SetFirstBytes(buffer.data(), static_cast<std::size_t>(got));
        }
        offset += got;
        checker.Feed(buffer.data(), static_cast<std::size_t>(got), false);
    }
    // A part that could not be read to its end counts as cut where reading stopped.
    if (!checker.Broken()) {
        checker.Feed(nullptr, 0, true);
    }

    XmlPartResult result = std::move(checker.Result());
    result.totalBytes = std::max<std::int64_t>(length, 0);
    if (!checker.Broken()) {
        result.state = XmlPartState::WellFormed;
        result.keptBytes = result.totalBytes;
        return result;
    }
    if (!checker.Completable()) {
        result.state = XmlPartState::Unusable;
        return result;
    }
    result.state = XmlPartState::Completed;
    result.keptBytes = checker.SafeEnd();
    if (target != nullptr) {
        const std::string closing = checker.ClosingTags();
        if (!target->SetLength(result.keptBytes) || !target->Seek(result.keptBytes) ||
            !target->Write(closing.data(), closing.size())) {
            failed.state = XmlPartState::WriteFailed;
            return failed;
        }
    }
    return result;
}

}  // namespace

XmlPartResult RewriteXmlPart(const std::wstring& source, const std::wstring& target) {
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
        result = Run(source, &out);
    }
    if (result.state != XmlPartState::WellFormed && result.state != XmlPartState::Completed) {
        platform::DeleteFile(target);
    }
    return result;
}

XmlPartResult CheckXmlPart(const std::wstring& source) {
    return Run(source, nullptr);
}

}  // namespace engine
