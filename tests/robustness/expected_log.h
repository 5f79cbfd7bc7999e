// The progress log a run is expected to write, with "\n" line ends.
#pragma once

#include <string>
#include <vector>

namespace robustness {

// Builds the exact progress log a run should write, so tests can compare whole logs as strings.
// Header opens each document's block, Made gives the six steps of a document that was opened,
// extracted and remade followed by its own last lines, ExpectedLog joins these in file order, and
// FinishedLine gives the closing total.
inline const std::string kRule =
    "==================================================================";

inline std::string Header(int position, int count, const std::string& path) {
    // The space before the line end after the count is part of the expected text.
    return kRule + "\nProcessing File " + std::to_string(position) + " of " +
           std::to_string(count) + " \nFile Name : " + path + "\n";
}

inline const std::vector<std::string> kOpenFails = {"Opening file..", "Opening file Fail.."};

inline std::vector<std::string> Made(const std::vector<std::string>& tail) {
    std::vector<std::string> lines = {"Opening file..",
                                      "Opening file Done..",
                                      "Extracting file content..",
                                      "Extracting file content Done..",
                                      "Making new file..",
                                      "Making new file Done.."};
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

// The log of a run over these documents, each followed by its engine lines; "{DEST}"
// stands for the destination.
inline std::string ExpectedLog(const std::vector<std::string>& files,
                               const std::vector<std::vector<std::string>>& lines,
                               const std::string& dest) {
    std::string text = "Repairing process started\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        text += Header(static_cast<int>(i + 1), static_cast<int>(files.size()), files[i]);
        // Taken by value so the replacement leaves the caller's lists alone; lines needs an entry
        // for every file, and only the first "{DEST}" (six characters) is replaced.
        for (std::string line : lines[i]) {
            const std::string::size_type at = line.find("{DEST}");
            if (at != std::string::npos) {
                line.replace(at, 6, dest);
            }
            text += line + "\n";
        }
    }
    return text;
}

inline std::string FinishedLine(int stored, int listed, const std::string& dest) {
    // FinishedLine(1, 2, "/o/") gives "Repair finished: 1 of 2 documents stored in /o/";
    // "document" is singular only when listed is 1.
    return "Repair finished: " + std::to_string(stored) + " of " + std::to_string(listed) +
           (listed == 1 ? " document" : " documents") + " stored in " + dest + "\n";
}

}  // namespace robustness
