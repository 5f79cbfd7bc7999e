/*
 * Checks whether a document looks as if every LF was turned into CR LF, and if so writes a copy
 * with those CRs removed. It then swaps the copy in behind the caller's file object.
 */
#include "engine/text_mode_undo.h"

#include <span>
#include <vector>

#include "deflate/text_mode.h"
#include "platform/platform.h"

namespace engine {

bool UndoTextModeTransfer(CFile64& file, const std::wstring& copyPath, platform::File& original) {
    const std::int64_t length = file.GetLength();
    if (copyPath.empty() || length <= 0) {
        return false;
    }
    flate::LineEndCounter counter;
    // Returning false once a lone LF is counted ends the walk early, since one lone LF already
    // rules out a converted file.
    file.WalkBlocks(0, length, [&](const std::uint8_t* block, std::uint32_t size, std::int64_t) {
        counter.Feed(std::span<const std::uint8_t>(block, size));
        return counter.Counts().loneLf == 0;
    });
    if (!flate::LooksTextModeConverted(counter.Counts())) {
        return false;
    }
    const std::wstring& path = copyPath;
    platform::File out = platform::File::Create(path, /*readWrite=*/true);
    if (!out.IsOpen()) {
        return false;
    }
    // One remover serves every block, because a CR ending one block may precede an LF starting the
    // next; Finish hands back what it still holds.
    flate::CrLfRemover remover;
    std::vector<std::uint8_t> plain;
    bool written = file.WalkBlocks(
        0, length, [&](const std::uint8_t* block, std::uint32_t size, std::int64_t) {
            plain.clear();
            remover.Feed(std::span<const std::uint8_t>(block, size), plain);
            return out.Write(plain.data(), plain.size());
        });
    plain.clear();
    remover.Finish(plain);
    written = written && out.Write(plain.data(), plain.size());
    out.Close();
    // The copy is reopened for reading only when every write succeeded.
    platform::File undone = written ? platform::File::OpenRead(path) : platform::File();
    // Unlinked at once where the open file stays readable (POSIX), so that nothing is left
    // to clear whatever becomes of the run; Windows refuses while the copy is open.
    platform::DeleteFile(path);
    // A copy that could not be reopened is left with no open handle, so this delete clears its
    // name on every system.
    if (!undone.IsOpen()) {
        platform::DeleteFile(path);
        return false;
    }
    // The document's own handle moves out before the copy takes its place, so it stays held.
    original = std::move(file.m_hFile);
    file.m_hFile = std::move(undone);
    return true;
}

}  // namespace engine
