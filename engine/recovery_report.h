// What could not be recovered whole while one document was repaired. The salvage and the
// content checks note each loss; the pipeline writes one summary line after the document
// was rebuilt, so the user knows whether to look for another copy. A document recovered
// whole gives no line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/xml_repair.h"

namespace engine {

inline constexpr wchar_t kLogLossesPrefix[] = L"Recovered with losses : ";
inline constexpr wchar_t kLossNothingFound[] = L"no part of the document was found";
inline constexpr wchar_t kLossTextModeUndone[] =
    L"file was converted by a text-mode transfer; undone";

// A member's name as the losses line shows it: '/' between folders.
std::wstring ShownName(std::wstring name);

class CRecoveryReport {
public:
    // A member whose data came out shorter than its recorded size or broke off. expected is
    // the uncompressed size recorded for it, or -1 when no record survived.
    void NoteMemberCut(const std::wstring& name, std::int64_t kept, std::int64_t expected);
    // A member whose data came out at full length but failed its checksum.
    void NoteMemberDamaged(const std::wstring& name);
    // Flipped bits found in a member's data and undone, its CRC-32 confirming the repair: the
    // member is whole, but the user hears that the file was hit.
    void NoteBitErrorsCorrected(const std::wstring& name, std::size_t count);
    // A member damaged at offset damagedAt of its expected bytes, whose text after the damage
    // was recovered and put back; lostBytes is about how much of it is still missing.
    void NoteRecoveredPastDamage(const std::wstring& name, std::int64_t damagedAt,
                                 std::int64_t expected, std::int64_t lostBytes);
    // The whole file had gone through a text-mode transfer, which was undone.
    void NoteTextModeUndone() { m_textModeUndone = true; }
    // An XML part that was cut at the last sound piece of markup and completed.
    void NoteXmlCompleted(const std::wstring& name, std::int64_t keptBytes,
                          std::int64_t totalBytes);
    // Damaged spots of an XML part that were stepped over: their offsets in the part, which
    // is totalBytes long. Told beside a cut of the same part, in place of "damaged".
    void NoteXmlRepaired(const std::wstring& name, const std::vector<std::int64_t>& at,
                         std::int64_t totalBytes);
    // A member whose data came out of a deflate stream that did not check out, or could not
    // be checked: from the offset `from` of its data on (kDamageNotLocated: from wherever
    // its XML first shows damage) the data is not the document's. No loss by itself.
    void NoteStreamUnverified(const std::wstring& name, std::int64_t from = kDamageNotLocated);
    // The XML check's options for a part: what NoteStreamUnverified said of it.
    XmlPartOptions XmlOptionsFor(const std::wstring& name) const;
    // A picture the document refers to that could not be salvaged (a placeholder stands in).
    void NotePictureMissing(const std::wstring& name);
    // A part of the document that could not be salvaged at all.
    void NotePartMissing(const std::wstring& name);
    // A part written anew in full from what the package holds (the manifest): whatever was
    // noted about the salvaged one is no loss any more.
    void NotePartRebuilt(const std::wstring& name);
    // Nothing of the document was found at all; this says all there is to say.
    void NoteNothingFound() { m_nothingFound = true; }

    bool Whole() const {
        return m_items.empty() && m_missingPictures.empty() && !m_nothingFound && !m_textModeUndone;
    }
    // "Recovered with losses : " followed by the losses, or empty when the document is whole.
    std::wstring LossesLine() const;

private:
    struct Item {
        std::wstring name;
        std::wstring text;
        // For a member cut short with its size on record: the share that survived, so that
        // a later cut of its XML can be told against the whole member.
        std::int64_t kept = -1;
        std::int64_t expected = -1;
        // Damaged spots stepped over by the XML check, told before a cut.
        std::wstring repaired;
    };
    Item& Put(const std::wstring& name, const std::wstring& text);
    const Item* Find(const std::wstring& name) const;

    std::vector<Item> m_items;  // one per member, in the order first noted
    std::vector<std::wstring> m_missingPictures;
    std::vector<std::pair<std::wstring, std::int64_t>> m_untrusted;
    bool m_nothingFound = false;
    bool m_textModeUndone = false;
};

}  // namespace engine
