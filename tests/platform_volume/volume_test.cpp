// Where a path lies: the mount table read from tables written here, and the two questions
// asked of this machine's own folders.
#include "platform/volume.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kTable[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:40 / /home/ana/Shares/nas rw shared:9 - nfs4 nas:/export rw\n"
    "31 22 0:41 / /home/ana/Shares/n rw - cifs //srv/n rw\n"
    "32 22 0:42 / /media/ana/My\\040Disc ro - iso9660 /dev/sr0 ro\n"
    "33 22 0:43 / /mnt/odd\\134name rw - fuse.sshfs host: rw\n"
    "garbage line\n";

struct MountCase {
    const char* path;
    const wchar_t* type;
};

std::ostream& operator<<(std::ostream& out, const MountCase& c) {
    return out << c.path;
}

constexpr MountCase kMountCases[] = {
    {"/home/ana/a.odt", L"ext4"},
    {"/home/ana/Shares/nas/a.odt", L"nfs4"},
    {"/home/ana/Shares/nas", L"nfs4"},
    {"/home/ana/Shares/nasty/a.odt", L"ext4"},  // a longer name, not the mount
    {"/home/ana/Shares/n/x/../a.odt", L"cifs"},
    {"/media/ana/My Disc/a.odt", L"iso9660"},
    {"/mnt/odd\\name/a.odt", L"fuse.sshfs"},
};

class MountTypeTest : public ::testing::TestWithParam<MountCase> {};

// The mount that holds a path is the one with the longest mount point before it, read from
// the table alone.
TEST_P(MountTypeTest, LongestMountPointBeforeThePath) {
    EXPECT_EQ(platform::MountTypeIn(kTable, platform::FromNative(GetParam().path)),
              GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Table, MountTypeTest, ::testing::ValuesIn(kMountCases));

TEST(MountTypeInTest, NoMountInATableOfGarbage) {
    EXPECT_EQ(platform::MountTypeIn("garbage\n", L"/a.odt"), L"");
}

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(VolumeTest, DesktopNetworkMountsLieUnderTheRuntimeFolder) {
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_TRUE(
        platform::IsOnNetworkShare(L"/run/user/4242/gvfs/smb-share:server=nas,share=d/a.odt"));
    EXPECT_FALSE(platform::IsOnNetworkShare(L"/run/user/4242/a.odt"));
}

TEST(VolumeTest, ALocalFolderIsNeitherShareNorDisc) {
    const testsupport::TempDir local;
    EXPECT_FALSE(platform::IsOnNetworkShare(local.Join(L"a.odt")));
    EXPECT_FALSE(platform::IsOnOpticalDisc(local.Path()));
}

}  // namespace
