/*
 * Collects, for one repaired document, what was lost and what the machine refused, then words it
 * for the log. Each member has at most one Item in m_items, reached through m_index by name. Put
 * adds or rewords an item, and Erase empties its slot in place, so the indexes of the other items
 * stay valid. LossesLine builds the single losses line, and MachineLines gives one line per
 * machine fault. Once NoteNotWritten has named a part, every later note about it is dropped,
 * because each note checks LostToTheMachine first.
 */
#include "engine/recovery_report.h"

#include <algorithm>

#include "engine/log_sink.h"

namespace engine {

namespace {

// Whole percent, rounded down and clamped to 0..99, so a member that is nearly whole never reads
// as 100%. For example, 999 of 1000 gives 99%, and 1000 of 1000 also gives 99%. Empty when whole
// is zero or negative (no size on record), and callers treat that as "cut short".
std::wstring Percent(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) {
        return {};
    }
    const std::int64_t p = std::clamp<std::int64_t>(part * 100 / whole, 0, 99);
    return std::to_wstring(p) + L"%";
}

// A size as the log tells it: whole MiB (or KiB below one MiB).
std::wstring SizeText(std::int64_t bytes) {
    // Sizes are truncated, not rounded: 3.5 MiB shows as "3 MiB", and anything under 1 KiB shows
    // as "0 KiB".
    if (bytes >= (std::int64_t{1} << 20)) {
        return std::to_wstring(bytes >> 20) + L" MiB";
    }
    return std::to_wstring(bytes >> 10) + L" KiB";
}

std::wstring JoinNames(const std::vector<std::wstring>& names) {
    std::wstring out;
    for (const std::wstring& name : names) {
        if (!out.empty()) {
            out += L", ";
        }
        out += name;
    }
    return out;
}

}  // namespace

// Backslashes become '/' before escaping, so a name stored with Windows separators reads the same
// as one stored with '/'.
std::wstring ShownName(std::wstring name) {
    std::replace(name.begin(), name.end(), L'\\', L'/');
    return ShownInLog(name);
}

std::wstring MachineFaultText(platform::MachineFault fault) {
    using platform::MachineFault;
    switch (fault) {
        case MachineFault::DiskFull:
            return L"the disk is full";
        case MachineFault::NoMoreFiles:
            return L"the disk can hold no more files";
        case MachineFault::QuotaExceeded:
            return L"the disk quota is used up";
        case MachineFault::FileTooLarge:
            return L"the file would be larger than the system allows";
        case MachineFault::OutOfMemory:
            return L"the computer ran out of memory";
        case MachineFault::ReadOnlyDisk:
            return L"the disk is read-only";
        case MachineFault::DiskError:
            return L"the disk reported an error";
        case MachineFault::TooManyOpenFiles:
            return L"too many files are open";
        // None, and any value not listed above, falls through to the generic "the system refused".
        case MachineFault::None:
            break;
    }
    return L"the system refused";
}

CRecoveryReport::Item* CRecoveryReport::Find(const std::wstring& name) {
    const auto it = m_index.find(name);
    // The pointer is into m_items, so a later Put that appends an item can leave it dangling.
    return it == m_index.end() ? nullptr : &m_items[it->second];
}

const CRecoveryReport::Item* CRecoveryReport::Find(const std::wstring& name) const {
    const auto it = m_index.find(name);
    return it == m_index.end() ? nullptr : &m_items[it->second];
}

CRecoveryReport::Item& CRecoveryReport::Put(const std::wstring& name, const std::wstring& text) {
    // Only the text is replaced. The item's kept, expected and repaired fields stay as they were,
    // and callers that want them cleared reset them.
    if (Item* item = Find(name)) {
        item->text = text;  // the later, closer look wins
        return *item;
    }
    m_index.emplace(name, m_items.size());
    // A new item starts with no size on record (-1) and nothing repaired.
    m_items.push_back({name, text, -1, -1, {}});
    return m_items.back();
}

void CRecoveryReport::Erase(const std::wstring& name) {
    const auto it = m_index.find(name);
    if (it == m_index.end()) {
        return;
    }
    // Left in place, emptied, so that the other items keep their places in the index.
    m_items[it->second] = Item{};
    m_index.erase(it);
    ++m_erased;
}

void CRecoveryReport::NoteMemberCut(const std::wstring& name, std::int64_t kept,
                                    std::int64_t expected) {
    if (LostToTheMachine(name)) {
        return;
    }
    const std::wstring p = Percent(kept, expected);
    Item& item = Put(name, p.empty() ? name + L" cut short" : name + L" cut at " + p);
    // The sizes are kept only when a share could be told. For example, kept 800 of expected 1000
    // gives "content.xml cut at 80%" and records 800/1000 for NoteXmlCompleted.
    item.kept = p.empty() ? -1 : kept;
    item.expected = p.empty() ? -1 : expected;
}

void CRecoveryReport::NoteMemberOverBudget(const std::wstring& name, std::int64_t kept,
                                           std::int64_t expected, std::int64_t limit) {
    if (LostToTheMachine(name)) {
        return;
    }
    const std::wstring p = Percent(kept, expected);
    Item& item = Put(name, (p.empty() ? name + L" cut short" : name + L" cut at " + p) +
                               L": it unpacks to more than the " + SizeText(limit) +
                               L" this document may take");
    // Sizes are cleared so that a later XML cut is not rescaled. NoteXmlCompleted also returns
    // early on this item's text.
    item.kept = -1;
    item.expected = -1;
}

void CRecoveryReport::NoteMemberDamaged(const std::wstring& name) {
    if (LostToTheMachine(name)) {
        return;
    }
    Put(name, name + L" damaged");
}

void CRecoveryReport::NoteBitErrorsCorrected(const std::wstring& name, std::size_t count) {
    if (LostToTheMachine(name)) {
        return;
    }
    Put(name, name + L": " + std::to_wstring(count) +
                  (count == 1 ? L" bit error corrected" : L" bit errors corrected"));
}

void CRecoveryReport::NoteRecoveredPastDamage(const std::wstring& name, std::int64_t damagedAt,
                                              std::int64_t expected, std::int64_t lostBytes) {
    if (LostToTheMachine(name)) {
        return;
    }
    std::wstring p = Percent(damagedAt, expected);
    std::wstring text =
        name + L" damaged" + (p.empty() ? L"" : L" at " + p) + L", text after the damage recovered";
    if (lostBytes > 0) {
        // The lost count appears only when it is positive.
        text += L" (about " + std::to_wstring(lostBytes) + L" characters lost)";
    }
    Item& item = Put(name, text);
    item.kept = -1;
    item.expected = -1;
}

void CRecoveryReport::NoteXmlCompleted(const std::wstring& name, std::int64_t keptBytes,
                                       std::int64_t totalBytes) {
    if (LostToTheMachine(name)) {
        return;
    }
    // When the member itself came out short, the share is told against the whole member:
    // the XML kept is a part of what the salvage kept.
    std::int64_t whole = totalBytes;
    // The member's own share is used only when the XML is exactly what the salvage kept (kept ==
    // totalBytes). For example, a member with 800 of 1000 bytes kept, whose XML of 800 bytes is
    // cut at 600, reads "cut at 60%", not 75%.
    if (const Item* member = Find(name);
        member != nullptr && member->expected > 0 && member->kept == totalBytes) {
        whole = member->expected;
    } else if (member != nullptr &&
               member->text.compare(0, name.size() + 10, name + L" cut short") == 0) {
        return;  // no size on record: "cut short" says all that is known
    } else if (member != nullptr &&
               member->text.find(L": it unpacks to more than") != std::wstring::npos) {
        return;  // the budget cut it; that is the news
    }
    const std::wstring p = Percent(keptBytes, whole);
    // Clearing the sizes means a second call tells its share against totalBytes alone.
    Item& item = Put(name, p.empty() ? name + L" cut short" : name + L" cut at " + p);
    item.kept = -1;
    item.expected = -1;
}

void CRecoveryReport::NoteXmlRepaired(const std::wstring& name, const std::vector<std::int64_t>& at,
                                      std::int64_t totalBytes) {
    // With no offsets there is nothing to tell, and no item is made.
    if (at.empty() || LostToTheMachine(name)) {
        return;
    }
    // Against the whole member when the member itself came out short, as for a cut.
    std::int64_t whole = totalBytes;
    Item* item = Find(name);
    if (item != nullptr && item->expected > 0 && item->kept == totalBytes) {
        whole = item->expected;
    }
    std::vector<std::wstring> places;
    for (const std::int64_t offset : at) {
        // Each offset is turned into a whole percent, and a run of equal neighbours is told once.
        // For example, offsets 10, 15 and 500 of 1000 give 1%, 1% and 50%, which becomes "at 1%
        // and 50%". The count in front still says "3 damaged spots", because it counts the offsets
        // and not the places.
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
        // With more than three places, only the first and last in the given order are named.
        text += L"between " + places.front() + L" and " + places.back();
    }
    if (item == nullptr) {
        // With no item yet, an empty one is made, and LossesLine then tells only the repaired
        // spots.
        item = &Put(name, L"");
    } else if (item->text == name + L" damaged") {
        // A plain "damaged" is dropped because the spots say where. Any other text, such as a cut,
        // is kept and told after the spots.
        item->text.clear();  // the spots say where
    }
    item->repaired = text;
}

void CRecoveryReport::NoteStreamUnverified(const std::wstring& name, std::int64_t from) {
    // Noted more than once, the earliest offset wins, so the data is distrusted from the first
    // point any caller named.
    const auto [it, added] = m_untrusted.emplace(name, from);
    if (!added) {
        it->second = std::min(it->second, from);
    }
}

XmlPartOptions CRecoveryReport::XmlOptionsFor(const std::wstring& name) const {
    XmlPartOptions options;
    if (const auto it = m_untrusted.find(name); it != m_untrusted.end()) {
        // A part never noted as unverified gets default options.
        options.untrustedFrom = it->second;
    }
    return options;
}

void CRecoveryReport::NotePictureMissing(const std::wstring& name) {
    if (LostToTheMachine(name)) {
        return;  // told with what the machine cost
    }
    // The set keeps each picture to one mention, and the vector keeps the order they were first
    // noted in.
    if (m_missingPictureSet.insert(name).second) {
        m_missingPictures.push_back(name);
    }
}

void CRecoveryReport::NotePartMissing(const std::wstring& name) {
    if (LostToTheMachine(name)) {
        return;
    }
    Put(name, name + L" missing");
}

void CRecoveryReport::NoteNameRefused(const std::wstring& name, NameRefusal why) {
    // A name of thousands of characters is shown by its two ends: enough to know it by.
    constexpr std::size_t kShownHead = 48;
    constexpr std::size_t kShownTail = 24;
    std::wstring shown = name;
    // Names longer than 73 characters are shortened to the first 48 and last 24 around an
    // ellipsis. The item is still keyed by the full name.
    if (shown.size() > kShownHead + kShownTail + 1) {
        shown = shown.substr(0, kShownHead) + L"\u2026" + shown.substr(shown.size() - kShownTail);
    }
    Put(name,
        shown + (why == NameRefusal::TooLong ? L" left out: its name is too long"
                                             : L" left out: its name leads outside the document"));
}

void CRecoveryReport::NoteScanStopped(std::int64_t searchedBytes, std::int64_t totalBytes,
                                      std::int64_t limit) {
    const std::wstring p = Percent(searchedBytes, totalBytes);
    // Only the latest scan stop is kept. A share that cannot be worked out is shown as 0%.
    m_scanStopped = L"the file was searched up to " + (p.empty() ? L"0%" : p) +
                    L" only: it holds more than " + std::to_wstring(limit) + L" signatures";
}

void CRecoveryReport::NoteOtherCopyLeftOut(const std::wstring& name) {
    // A linear search keeps the names in the order first noted.
    for (auto& [known, count] : m_otherCopies) {
        if (known == name) {
            ++count;
            return;
        }
    }
    m_otherCopies.emplace_back(name, 1);
}

void CRecoveryReport::NoteLeftOut(const std::wstring& name) {
    Put(name, name + L" left out");
}

void CRecoveryReport::NoteRenamed(const std::wstring& name) {
    Put(name, name + L" stored with its name in UTF-8");
}

void CRecoveryReport::ForgetMissing(const std::wstring& name) {
    if (const Item* item = Find(name);
        item != nullptr && item->text == name + L" missing" && item->repaired.empty()) {
        Erase(name);
    }
}

CRecoveryReport::MemberNotes CRecoveryReport::TakeNotes(const std::wstring& name) {
    MemberNotes notes;
    if (const Item* item = Find(name)) {
        // The item is copied out before Erase empties its slot.
        notes.items.push_back(*item);
        Erase(name);
    }
    if (const auto it = m_untrusted.find(name); it != m_untrusted.end()) {
        notes.untrusted.emplace_back(it->first, it->second);
        m_untrusted.erase(it);
    }
    return notes;
}

void CRecoveryReport::RestoreNotes(MemberNotes notes) {
    for (Item& item : notes.items) {
        // Through Put, so that the name keeps one item and the index stays whole.
        const std::wstring name = item.name;
        // Assigning the whole item after Put restores its sizes and repaired spots as well as its
        // text, and replaces whatever the other copy left under that name.
        Put(name, item.text) = std::move(item);
    }
    for (const auto& [name, from] : notes.untrusted) {
        // Going through NoteStreamUnverified merges with any offset noted since, keeping the
        // earlier one.
        NoteStreamUnverified(name, from);
    }
}

void CRecoveryReport::NotePartRebuilt(const std::wstring& name) {
    Erase(name);
}

void CRecoveryReport::NoteNotWritten(const std::wstring& name, platform::MachineFault fault) {
    if (fault == platform::MachineFault::None) {
        // A fault with no reason given is reported as a disk error.
        fault = platform::MachineFault::DiskError;
    }
    // Only the first reason given for a name is told.
    if (!m_notWrittenNames.insert(name).second) {
        return;
    }
    m_notWritten[fault].push_back(name);
    // Whatever was said of the part before, it is not in the document now for this reason.
    Erase(name);
    if (m_missingPictureSet.erase(name) != 0) {
        // The find cannot fail here, because the set and the vector are kept in step by
        // NotePictureMissing.
        m_missingPictures.erase(
            std::find(m_missingPictures.begin(), m_missingPictures.end(), name));
    }
}

void CRecoveryReport::NoteMachineFault(platform::MachineFault fault) {
    if (fault != platform::MachineFault::None) {
        m_machineFaults.insert(fault);
    }
}

void CRecoveryReport::NoteRebuildFailed(platform::MachineFault fault) {
    // Only the last failure is kept, and None becomes a disk error as in NoteNotWritten.
    m_rebuildFault =
        fault == platform::MachineFault::None ? platform::MachineFault::DiskError : fault;
}

std::wstring CRecoveryReport::LossesLine() const {
    if (Whole()) {
        return {};
    }
    std::wstring line = kLogLossesPrefix;
    // Nothing found is told alone, and every other loss is left out.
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
    // The order of the line is: the text-mode undo, the scan stop, each part's item in first-noted
    // order, the other copies, and finally the count of missing pictures.
    if (m_textModeUndone) {
        add(kLossTextModeUndone);
    }
    if (!m_scanStopped.empty()) {
        add(m_scanStopped);
    }
    for (const Item& item : m_items) {
        // This checks for the shape Erase leaves (Item{}), so erased slots are skipped.
        if (item.name.empty() && item.text.empty() && item.repaired.empty()) {
            continue;  // erased
        }
        if (item.repaired.empty()) {
            add(item.text);
        } else if (item.text.compare(0, item.name.size() + 1, item.name + L" ") == 0) {
            // "content.xml: 1 damaged spot repaired at 3%, cut at 80%"
            add(item.name + L": " + item.repaired + L", " + item.text.substr(item.name.size() + 1));
        } else {
            // When the text does not begin with the name and a space, only the repaired spots are
            // told.
            add(item.name + L": " + item.repaired);
        }
    }
    for (const auto& [name, count] : m_otherCopies) {
        add(name + L": " + std::to_wstring(count) +
            (count == 1 ? L" other copy left out" : L" other copies left out"));
    }
    if (const std::size_t n = m_missingPictures.size(); n > 0) {
        add(std::to_wstring(n) + (n == 1 ? L" picture missing" : L" pictures missing"));
    }
    // Every name in it is shown escaped, whoever noted it.
    return ShownInLog(line);
}

std::vector<std::wstring> CRecoveryReport::MachineLines() const {
    std::vector<std::wstring> lines;
    std::set<platform::MachineFault> told;
    // m_notWritten is a std::map, so these lines come in the enum order of the faults, not in the
    // order they were noted.
    for (const auto& [fault, names] : m_notWritten) {
        lines.push_back(JoinNames(names) + L" could not be written: " + MachineFaultText(fault));
        told.insert(fault);
    }
    if (m_rebuildFault != platform::MachineFault::None) {
        lines.push_back(L"The repaired file could not be written: " +
                        MachineFaultText(m_rebuildFault));
        told.insert(m_rebuildFault);
    }
    for (const platform::MachineFault fault : m_machineFaults) {
        // A fault already told with the names it cost, or with the rebuild, gets no generic line.
        if (told.count(fault) == 0) {
            lines.push_back(L"Part of the repair could not be written: " + MachineFaultText(fault));
        }
    }
    if (m_outOfMemory) {
        lines.push_back(L"The repair could not be finished: " +
                        MachineFaultText(platform::MachineFault::OutOfMemory));
    }
    for (std::wstring& line : lines) {
        // Each line is escaped as a whole, which covers the part names joined into it.
        line = ShownInLog(line);
    }
    return lines;
}

}  // namespace engine
