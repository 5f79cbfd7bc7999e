// What could not be recovered whole while one document was repaired. The salvage and the
// content checks note each loss; the pipeline writes one summary line after the document
// was rebuilt, so the user knows whether to look for another copy. A document recovered
// whole gives no line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

inline constexpr wchar_t kLogLossesPrefix[] = L"Recovered with losses : ";
inline constexpr wchar_t kLossNothingFound[] = L"no part of the document was found";

// A member's name as the losses line shows it: '/' between folders.
std::wstring ShownName(std::wstring name);

class CRecoveryReport {
public:
    // A member whose data came out shorter than its recorded size or broke off. expected is
    // the uncompressed size recorded for it, or -1 when no record survived.
    void NoteMemberCut(const std::wstring& name, std::int64_t kept, std::int64_t expected);
    // A member whose data came out at full length but failed its checksum.
    void NoteMemberDamaged(const std::wstring& name);
    // An XML part that was cut at the last sound piece of markup and completed.
    void NoteXmlCompleted(const std::wstring& name, std::int64_t keptBytes,
                          std::int64_t totalBytes);
    // A picture the document refers to that could not be salvaged (a placeholder stands in).
    void NotePictureMissing(const std::wstring& name);
    // A part of the document that could not be salvaged at all.
    void NotePartMissing(const std::wstring& name);
    // A part written anew in full from what the package holds (the manifest): whatever was
    // noted about the salvaged one is no loss any more.
    void NotePartRebuilt(const std::wstring& name);
    // Nothing of the document was found at all; this says all there is to say.
    void NoteNothingFound() { m_nothingFound = true; }

    bool Whole() const { return m_items.empty() && m_missingPictures.empty() && !m_nothingFound; }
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
    };
    Item& Put(const std::wstring& name, const std::wstring& text);
    const Item* Find(const std::wstring& name) const;

    std::vector<Item> m_items;  // one per member, in the order first noted
    std::vector<std::wstring> m_missingPictures;
    bool m_nothingFound = false;
};

}  // namespace engine
