#include "engine/output_name.h"

#include "platform/platform.h"

namespace engine {

namespace {

// How many numbered names are tried before the document is reported as not stored.
constexpr int kMaxOutputNumber = 10000;

std::wstring NumberText(int n) {
    return L"(" + std::to_wstring(n) + L")";
}

// The upper-cased file name with the number put in: before every ".ODT" when the name
// holds one, otherwise before the last extension, or at the end when there is none.
std::wstring NumberedName(const std::wstring& upperName, int n) {
    static const std::wstring kOdt = L".ODT";
    const std::wstring number = NumberText(n);
    if (upperName.find(kOdt) != std::wstring::npos) {
        std::wstring out;
        std::size_t pos = 0;
        for (std::size_t hit = upperName.find(kOdt); hit != std::wstring::npos;
             hit = upperName.find(kOdt, pos)) {
            out.append(upperName, pos, hit - pos);
            out += number;
            out += kOdt;
            pos = hit + kOdt.size();
        }
        out.append(upperName, pos, std::wstring::npos);
        return out;
    }
    const std::size_t dot = upperName.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0) {
        return upperName + number;
    }
    return upperName.substr(0, dot) + number + upperName.substr(dot);
}

}  // namespace

std::wstring MakeUniqueOutputName(const std::wstring& candidate) {
    if (!platform::Exists(candidate)) {
        return candidate;
    }
    // Only the file name is numbered and upper-cased: on this file system another letter
    // case in the folder part is another folder.
    const std::size_t cut = candidate.rfind(platform::kSep);
    const std::wstring folder =
        cut == std::wstring::npos ? std::wstring() : candidate.substr(0, cut + 1);
    const std::wstring upperName = platform::AsciiUpper(candidate.substr(folder.size()));
    for (int n = 1; n <= kMaxOutputNumber; ++n) {
        const std::wstring name = folder + NumberedName(upperName, n);
        if (!platform::Exists(name)) {
            return name;
        }
    }
    return {};
}

}  // namespace engine
