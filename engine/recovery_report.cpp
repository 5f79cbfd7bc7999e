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

std::wstring ShownName(std::wstring name) {
    std::replace(name.begin(), name.end(), L'\\', L'/');
    return name;
}

CRecoveryReport::Item& CRecoveryReport::Put(const std::wstring& name, const std::wstring& text) {
    for (Item& item : m_items) {
        if (item.name == name) {
            item.text = text;  // the later, closer look wins
            return item;
        }
    }
    m_items.push_back({name, text});
    return m_items.back();
}

const CRecoveryReport::Item* CRecoveryReport::Find(const std::wstring& name) const {
    for (const Item& item : m_items) {
        if (item.name == name) {
            return &item;
        }
    }
    return nullptr;
}

void CRecoveryReport::NoteMemberCut(const std::wstring& name, std::int64_t kept,
                                    std::int64_t expected) {
    const std::wstring p = Percent(kept, expected);
    Item& item = Put(name, p.empty() ? name + L" cut short" : name + L" cut at " + p);
    item.kept = p.empty() ? -1 : kept;
    item.expected = p.empty() ? -1 : expected;
}

void CRecoveryReport::NoteMemberDamaged(const std::wstring& name) {
    Put(name, name + L" damaged");
}

void CRecoveryReport::NoteXmlCompleted(const std::wstring& name, std::int64_t keptBytes,
                                       std::int64_t totalBytes) {
    // When the member itself came out short, the share is told against the whole member:
    // the XML kept is a part of what the salvage kept.
    std::int64_t whole = totalBytes;
    if (const Item* member = Find(name);
        member != nullptr && member->expected > 0 && member->kept == totalBytes) {
        whole = member->expected;
    } else if (member != nullptr && member->text == name + L" cut short") {
        return;  // no size on record: "cut short" says all that is known
    }
    const std::wstring p = Percent(keptBytes, whole);
    Item& item = Put(name, p.empty() ? name + L" cut short" : name + L" cut at " + p);
    item.kept = -1;
    item.expected = -1;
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

void CRecoveryReport::NotePartRebuilt(const std::wstring& name) {
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [&](const Item& item) { return item.name == name; }),
                  m_items.end());
}

std::wstring CRecoveryReport::LossesLine() const {
    if (Whole()) {
        return {};
    }
    std::wstring line = kLogLossesPrefix;
    if (m_nothingFound) {
        return line + kLossNothingFound;
    }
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

}  // namespace engine
