#include "engine/recovery_report.h"

#include <algorithm>

namespace engine {

namespace {

std::wstring Percent(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) {
        return {};
    }
    const std::int64_t p = std::clamp<std::int64_t>(part * 100 / whole, 0, 99);
    return std::to_wstring(p) + L"%";
}

}  // namespace

void CRecoveryReport::Put(const std::wstring& name, const std::wstring& text) {
    for (Item& item : m_items) {
        if (item.name == name) {
            item.text = text;  // the later, closer look wins
            return;
        }
    }
    m_items.push_back({name, text});
}

void CRecoveryReport::NoteMemberCut(const std::wstring& name, std::int64_t kept,
                                    std::int64_t expected) {
    const std::wstring p = Percent(kept, expected);
    Put(name, p.empty() ? name + L" cut short" : name + L" cut at " + p);
}

void CRecoveryReport::NoteMemberDamaged(const std::wstring& name) {
    Put(name, name + L" damaged");
}

void CRecoveryReport::NoteXmlCompleted(const std::wstring& name, std::int64_t keptBytes,
                                       std::int64_t totalBytes) {
    const std::wstring p = Percent(keptBytes, totalBytes);
    Put(name, p.empty() ? name + L" cut short" : name + L" cut at " + p);
}

void CRecoveryReport::NotePictureMissing(const std::wstring& name) {
    if (std::find(m_missingPictures.begin(), m_missingPictures.end(), name) ==
        m_missingPictures.end()) {
        m_missingPictures.push_back(name);
    }
}

void CRecoveryReport::NotePartMissing(const std::wstring& name) {
    Put(name, name + L" missing");
}

std::wstring CRecoveryReport::LossesLine() const {
    if (Whole()) {
        return {};
    }
    std::wstring line = kLogLossesPrefix;
    bool first = true;
    auto add = [&](const std::wstring& text) {
        if (!first) {
            line += L", ";
        }
        line += text;
        first = false;
    };
    for (const Item& item : m_items) {
        add(item.text);
    }
    if (const std::size_t n = m_missingPictures.size(); n > 0) {
        add(std::to_wstring(n) + (n == 1 ? L" picture missing" : L" pictures missing"));
    }
    return line;
}

void CRecoveryReport::Clear() {
    m_items.clear();
    m_missingPictures.clear();
}

}  // namespace engine
