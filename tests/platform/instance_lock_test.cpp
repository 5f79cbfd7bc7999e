// The machine-wide lock of the desktop program's single running copy.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <unistd.h>
#endif

namespace {

using Result = platform::InstanceLock::Result;

class InstanceLockTest : public ::testing::Test {
protected:
    // A name of this test run's own: a lock file in the test's folder, on Windows a mutex
    // named after the process.
    std::wstring Name(const std::wstring& suffix) const {
#ifdef _WIN32
        return L"Local\\ordwyn-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + suffix;
#else
        return dir_.Join(L"Global-" + suffix);
#endif
    }

    testsupport::TempDir dir_;
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndFreeAgainOnceLetGo) {
    auto first = std::make_unique<platform::InstanceLock>(Name(L"a"));
    EXPECT_EQ(first->Outcome(), Result::Acquired);
    EXPECT_EQ(platform::InstanceLock(Name(L"a")).Outcome(), Result::AlreadyExists);
    // Another name is another lock.
    EXPECT_EQ(platform::InstanceLock(Name(L"b")).Outcome(), Result::Acquired);
    first.reset();
    EXPECT_EQ(platform::InstanceLock(Name(L"a")).Outcome(), Result::Acquired);
}

#ifndef _WIN32
// A lock file that is a link is never followed: it could lead another user's lock (or any
// file) to be made or locked in its place.
TEST_F(InstanceLockTest, LinkInPlaceOfTheLockFileIsAnotherError) {
    ASSERT_EQ(symlink("target", platform::ToNative(Name(L"c")).c_str()), 0);
    EXPECT_EQ(platform::InstanceLock(Name(L"c")).Outcome(), Result::OtherError);
    EXPECT_FALSE(platform::Exists(dir_.Join(L"target")));
}
#endif

}  // namespace
