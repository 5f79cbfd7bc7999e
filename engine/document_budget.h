// What one document may cost the machine, in one place for every step that salvages,
// unpacks or checks its members.
//
// A damaged file is also a file anyone could have made: a member that inflates to a
// thousand times its size, a directory of false records, a million signatures. Whatever the
// file holds, the work it causes stays in proportion to its size:
//
//   - unpacked bytes: what the salvage writes into the workspace (members copied and members
//     inflated) comes to at most kUnpackRatio times the document's size plus kUnpackFloor.
//     A member that would go beyond is cut there, and the losses line says so;
//   - free space: the salvage leaves at least kFreeSpaceReserve free on the disk that holds
//     the workspace, for the rebuilt document and for everyone else. A member that would
//     take it is not written, and the log says the disk is full;
//   - checks: reading and inflating member data only to check it against its records
//     (CRC-32 and sizes) comes to at most kCheckRatio times the size plus kCheckFloor.
//
// The scan's own memory is bounded in member_scan.h; the XML check's in xml_repair.h.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

class CDocumentBudget {
public:
    static constexpr std::int64_t kUnpackRatio = 32;
    static constexpr std::int64_t kUnpackFloor = std::int64_t{64} << 20;
    static constexpr std::int64_t kFreeSpaceReserve = std::int64_t{64} << 20;
    static constexpr std::int64_t kCheckRatio = 8;
    static constexpr std::int64_t kCheckFloor = std::int64_t{256} << 20;

    // What bounds the next write.
    enum class Bound {
        Document,   // the document's unpack budget
        FreeSpace,  // the free space the disk must keep
    };

    // Starts on a document of `documentSize` bytes whose workspace lies in `workspaceFolder`
    // (empty: no free space check), nothing spent.
    void Start(std::int64_t documentSize, const std::wstring& workspaceFolder);

    // The unpack budget of the whole document.
    std::int64_t UnpackLimit() const { return m_unpackLimit; }
    // How many bytes the next member may write at most, and what sets that bound.
    std::int64_t WriteRoom(Bound& bound) const;
    // Bytes written into the workspace.
    void SpendWritten(std::int64_t bytes);

    // False, and nothing spent, when a check of this many bytes would overrun the budget.
    bool SpendOnChecks(std::int64_t bytes);

private:
    std::int64_t m_unpackLimit = kUnpackFloor;
    std::int64_t m_written = 0;
    std::int64_t m_checkLimit = kCheckFloor;
    std::int64_t m_checked = 0;
    std::wstring m_workspace;
};

}  // namespace engine
