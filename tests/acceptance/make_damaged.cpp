// ordwyn-make-damaged OUTDIR DOCUMENT.odt...: writes the acceptance test's damaged copies of
// each document into OUTDIR as <name>-<damage>.odt, for runs of ordwyn-repair outside the
// test (scripts/windows-test.sh compares the Windows build's repairs with this build's).
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tests/acceptance/damaged_copies.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: ordwyn-make-damaged OUTDIR DOCUMENT.odt...\n", stderr);
        return 2;
    }
    const std::string out = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        name = name.substr(0, name.rfind(".odt"));
        const auto original = testsupport::ReadFileBytes(platform::FromNative(argv[i]));
        if (!original) {
            std::fprintf(stderr, "ordwyn-make-damaged: cannot read %s\n", argv[i]);
            return 1;
        }
        auto copies = acceptance::DamagedCopies(*original);
        for (auto& fault : acceptance::StoredContentFaults(platform::FromNative(argv[i]))) {
            copies.push_back(std::move(fault));
        }
        for (const auto& copy : copies) {
            const std::string path = out + "/" + name + "-" + copy.label + ".odt";
            if (!testsupport::WriteFileBytes(platform::FromNative(path), copy.bytes)) {
                std::fprintf(stderr, "ordwyn-make-damaged: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
