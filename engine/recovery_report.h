// What could not be recovered whole while one document was repaired. The salvage and the
// content checks note each loss; the pipeline writes one summary line after the document
// was rebuilt, so the user knows whether to look for another copy. A document recovered
// whole gives no line.
//
// What the machine cost (a full disk, no room for more files, the file size limit, memory)
// is kept apart from what the document lacks: it gets lines of its own ("... could not be
// written: the disk is full"), and a part lost that way is never called missing.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/xml_repair.h"
#include "platform/platform.h"

namespace engine {

inline constexpr wchar_t kLogLossesPrefix[] = L"Recovered with losses : ";
inline constexpr wchar_t kLossNothingFound[] = L"no part of the document was found";
inline constexpr wchar_t kLossTextModeUndone[] =
    L"file was converted by a text-mode transfer; undone";

// A member's name as the log shows it: '/' between folders, control characters escaped
// (see ShownInLog).
std::wstring ShownName(std::wstring name);

// Why the machine refused, as the log says it: "the disk is full" and so on.
std::wstring MachineFaultText(platform::MachineFault fault);

// Why a member's name could not be used for a file of the workspace.
enum class NameRefusal {
    LeadsOutside,  // "..", an absolute path or a drive: it would be written elsewhere
    TooLong,       // longer than the file system (or the archive format) takes
};

class CRecoveryReport {
public:
    // A member whose data came out shorter than its recorded size or broke off. expected is
    // the uncompressed size recorded for it, or -1 when no record survived.
    void NoteMemberCut(const std::wstring& name, std::int64_t kept, std::int64_t expected);
    // A member cut because it unpacks to more than the document's budget allows (`limit`
    // bytes in all); kept and expected as for NoteMemberCut.
    void NoteMemberOverBudget(const std::wstring& name, std::int64_t kept, std::int64_t expected,
                              std::int64_t limit);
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
    // A member found whose name cannot name a file of the workspace: it was left out.
    void NoteNameRefused(const std::wstring& name, NameRefusal why);
    // The scan stopped at `searchedBytes` of `totalBytes`: the file holds more signatures
    // than a document can (`limit`).
    void NoteScanStopped(std::int64_t searchedBytes, std::int64_t totalBytes, std::int64_t limit);
    // A part written anew in full from what the package holds (the manifest): whatever was
    // noted about the salvaged one is no loss any more.
    void NotePartRebuilt(const std::wstring& name);
    // Nothing of the document was found at all; this says all there is to say.
    void NoteNothingFound() { m_nothingFound = true; }
    // Another copy of a part under the same name, whose content differs from the copy kept,
    // was left out (two archives joined, a document saved over an older one).
    void NoteOtherCopyLeftOut(const std::wstring& name);
    // A part that no manifest can list: left out, or stored under its name's UTF-8 form.
    void NoteLeftOut(const std::wstring& name);
    void NoteRenamed(const std::wstring& name);
    // Forgets every note of a part that the package holds after all.
    void ForgetMissing(const std::wstring& name);

    // A part that could not be written for the machine's reason: named in a line of its own,
    // never as missing, damaged or cut.
    void NoteNotWritten(const std::wstring& name, platform::MachineFault fault);
    // A fault of the machine that cost something not named above.
    void NoteMachineFault(platform::MachineFault fault);
    // The rebuilt document could not be written.
    void NoteRebuildFailed(platform::MachineFault fault);
    // The repair ran out of memory and was given up.
    void NoteOutOfMemory() { m_outOfMemory = true; }
    bool MachineCostSomething() const {
        return !m_notWritten.empty() || !m_machineFaults.empty() ||
               m_rebuildFault != platform::MachineFault::None || m_outOfMemory;
    }
    // True when the part was lost to the machine.
    bool LostToTheMachine(const std::wstring& name) const {
        return m_notWrittenNames.count(name) != 0;
    }

    bool Whole() const {
        return m_items.size() == m_erased && m_missingPictures.empty() && m_otherCopies.empty() &&
               !m_nothingFound && m_scanStopped.empty() && !m_textModeUndone;
    }
    // "Recovered with losses : " followed by the losses, or empty when the document is whole.
    std::wstring LossesLine() const;
    // The lines that tell what the machine cost, one per reason; none when it cost nothing.
    std::vector<std::wstring> MachineLines() const;

    // One part's notes.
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
    // What was noted of one member, taken out of the report while another copy of it is
    // salvaged, and put back when that copy loses.
    struct MemberNotes {
        std::vector<Item> items;
        std::vector<std::pair<std::wstring, std::int64_t>> untrusted;
    };
    MemberNotes TakeNotes(const std::wstring& name);
    void RestoreNotes(MemberNotes notes);

private:
    Item& Put(const std::wstring& name, const std::wstring& text);
    Item* Find(const std::wstring& name);
    const Item* Find(const std::wstring& name) const;
    void Erase(const std::wstring& name);

    // One per member, in the order first noted; erased ones are left empty (name cleared)
    // so that the index stays valid.
    std::vector<Item> m_items;
    std::unordered_map<std::wstring, std::size_t> m_index;
    std::size_t m_erased = 0;
    std::vector<std::wstring> m_missingPictures;
    std::set<std::wstring> m_missingPictureSet;
    std::map<std::wstring, std::int64_t> m_untrusted;
    // Parts of which other copies were left out, with how many.
    std::vector<std::pair<std::wstring, int>> m_otherCopies;
    bool m_nothingFound = false;
    std::wstring m_scanStopped;

    // Names lost to the machine, by reason, in the order noted.
    std::map<platform::MachineFault, std::vector<std::wstring>> m_notWritten;
    std::set<std::wstring> m_notWrittenNames;
    std::set<platform::MachineFault> m_machineFaults;
    platform::MachineFault m_rebuildFault = platform::MachineFault::None;
    bool m_outOfMemory = false;
    bool m_textModeUndone = false;
};

}  // namespace engine
