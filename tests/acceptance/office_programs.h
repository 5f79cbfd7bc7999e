// Running the programs that read the repaired documents (LibreOffice, pandoc, odt2txt, odfpy)
// from the acceptance tests.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace acceptance {

// A word for the shell, quoted.
inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Runs a shell command; its exit status, or -1 when it did not end normally.
inline int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A whole file; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What `file` takes the file for (its first line, without the name); `scratch` is a file it
// may write.
inline std::string FileType(const std::string& path, const std::string& scratch) {
    Shell("file -b " + Quote(path) + " >" + Quote(scratch) + " 2>&1");
    std::string type = ReadText(scratch);
    type = type.substr(0, type.find('\n'));
    return type;
}

// The prefix that runs a command without network, where the system lets a namespace of its
// own be made; otherwise nothing.
inline std::string Offline() {
    static const std::string prefix =
        Shell("unshare -rn true >/dev/null 2>&1") == 0  ? "unshare -rn "
        : Shell("unshare -n true >/dev/null 2>&1") == 0 ? "unshare -n "
                                                        : "";
    return prefix;
}

// Converts documents (a shell word list, globs allowed) with LibreOffice in one run, into
// `outdir`. LibreOffice gets a private profile, home and temporary folder below `base`, no
// first-start wizard, no network where possible, and a time limit; the documents it cannot
// open are simply not converted, nor those left when `seconds` have passed. Its output goes to
// `log`.
inline void ConvertWithLibreOffice(const std::string& base, const std::string& format,
                                   const std::string& outdir, const std::string& documents,
                                   const std::string& log, int seconds = 300) {
    Shell("mkdir -p " + Quote(base + "/home") + " " + Quote(base + "/tmp") + " && cd " +
          Quote(base) + " && " + Offline() + "env HOME=" + Quote(base + "/home") +
          " TMPDIR=" + Quote(base + "/tmp") + " timeout " + std::to_string(seconds) +
          " soffice --headless --norestore --nolockcheck" + " -env:UserInstallation=" +
          Quote("file://" + base + "/profile") + " --convert-to " + Quote(format) + " --outdir " +
          Quote(outdir) + " " + documents + " >" + Quote(log) + " 2>&1");
}

}  // namespace acceptance
