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
    m_items.push_back({name, text, -1, -1, {}});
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

void CRecoveryReport::NoteBitErrorsCorrected(const std::wstring& name, std::size_t count) {
    Put(name, name + L": " + std::to_wstring(count) +
                  (count == 1 ? L" bit error corrected" : L" bit errors corrected"));
}

void CRecoveryReport::NoteRecoveredPastDamage(const std::wstring& name, std::int64_t damagedAt,
                                              std::int64_t expected, std::int64_t lostBytes) {
    std::wstring p = Percent(damagedAt, expected);
    std::wstring text =
        name + L" damaged" + (p.empty() ? L"" : L" at " + p) + L", text after the damage recovered";
    if (lostBytes > 0) {
        text += L" (about " + std::to_wstring(lostBytes) + L" characters lost)";
    }
    Item& item = Put(name, text);
    item.kept = -1;
    item.expected = -1;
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

void CRecoveryReport::NoteXmlRepaired(const std::wstring& name, const std::vector<std::int64_t>& at,
                                      std::int64_t totalBytes) {
    if (at.empty()) {
        return;
    }
    // Against the whole member when the member itself came out short, as for a cut.
    std::int64_t whole = totalBytes;
    Item* item = nullptr;
    for (Item& existing : m_items) {
        if (existing.name == name) {
            item = &existing;
        }
    }
    if (item != nullptr && item->expected > 0 && item->kept == totalBytes) {
        whole = item->expected;
    }
    std::vector<std::wstring> places;
    for (const std::int64_t offset : at) {
        std::wstring p = Percent(offset, whole);
        if (p.empty()) {
            p = L"0%";
        }
        if (places.empty() || places.back() != p) {
            places.push_back(p);
        }
    }
    std::wstring text = std::to_wstring(at.size()) +
                        (at.size() == 1 ? L" damaged spot repaired " : L" damaged spots repaired ");
    if (places.size() == 1) {
        text += L"at " + places.front();
    } else if (places.size() <= 3) {
        text += L"at ";
        for (std::size_t i = 0; i < places.size(); ++i) {
            text += (i == 0 ? L"" : i + 1 == places.size() ? L" and " : L", ") + places[i];
        }
    } else {
        text += L"between " + places.front() + L" and " + places.back();
    }
    if (item == nullptr) {
        item = &Put(name, L"");
    } else if (item->text == name + L" damaged") {
        item->text.clear();  // the spots say where
    }
    item->repaired = text;
}

void CRecoveryReport::NoteStreamUnverified(const std::wstring& name, std::int64_t from) {
    for (auto& [known, offset] : m_untrusted) {
        if (known == name) {
            offset = std::min(offset, from);
            return;
        }
    }
    m_untrusted.emplace_back(name, from);
}

XmlPartOptions CRecoveryReport::XmlOptionsFor(const std::wstring& name) const {
    XmlPartOptions options;
    for (const auto& [known, offset] : m_untrusted) {
        if (known == name) {
            options.untrustedFrom = offset;
        }
    }
    return options;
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
    if (m_textModeUndone) {
        add(kLossTextModeUndone);
    }
    for (const Item& item : m_items) {
        if (item.repaired.empty()) {
            add(item.text);
        } else if (item.text.compare(0, item.name.size() + 1, item.name + L" ") == 0) {
            // "content.xml: 1 damaged spot repaired at 3%, cut at 80%"
            add(item.name + L": " + item.repaired + L", " + item.text.substr(item.name.size() + 1));
        } else {
            add(item.name + L": " + item.repaired);
        }
    }
    if (const std::size_t n = m_missingPictures.size(); n > 0) {
        add(std::to_wstring(n) + (n == 1 ? L" picture missing" : L" pictures missing"));
    }
    return line;
}

}  // namespace engine
