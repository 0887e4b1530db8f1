/*
 * Tests the named lock. A name such as "Global\zorvu" is mapped to a lock-file name inside the
 * folders given to SetNamedMutexFolders. Create takes the lock exclusively and CreateShared takes
 * it shared, and IsHeld reports any holder without taking the lock. The tests check that the two
 * kinds exclude each other, that the lock folder must not be world-writable, that a holder in any
 * listed folder counts, and that a lock held by a SIGKILLed process becomes free again.
 */
#include "platform/NamedMutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/Runtime.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

class NamedMutexTest : public ::testing::Test {
 protected:
  // Every test works in its own temporary "run" folder, which does not exist until a lock is first
  // taken.
  void SetUp() override { SetNamedMutexFolders({FFolder / "run"}); }
  TRuntimeScope FRuntime;
  testing::TTempFolder FFolder;
};

TEST(NamedMutexNames, FileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Global\\zorvu", "zorvu.lock"},
      {"Global\\zorvu_service", "zorvu_service.lock"},
      {"Local\\a b/c", "a_b_c.lock"},
      {"../x", ".._x.lock"},
      {"Global\\", ""},
      {"..", ""},
  };
  // The "Global\" and "Local\" prefixes are dropped, and spaces and slashes become underscores. A
  // name that ends up empty, or is just "..", maps to no file at all.
  for (auto [name, file] : cases) EXPECT_EQ(NamedMutexFileName(name), file) << name;
}

TEST_F(NamedMutexTest, SecondHolderIsRefusedUntilTheFirstEnds) {
  EXPECT_FALSE(TNamedMutex::IsHeld("Global\\zorvu"));
  std::string error;
  auto first = TNamedMutex::Create("Global\\zorvu", &error);
  ASSERT_TRUE(first) << error;
  EXPECT_TRUE(TNamedMutex::IsHeld("Global\\zorvu"));
  EXPECT_FALSE(TNamedMutex::IsHeld("Global\\zorvu_service"));

  // A second exclusive Create fails even within the same process, and the error text names the
  // lock.
  EXPECT_FALSE(TNamedMutex::Create("Global\\zorvu", &error));
  EXPECT_NE(error.find("zorvu"), std::string::npos);

  // Dropping the owning pointer releases the lock.
  first.reset();
  EXPECT_FALSE(TNamedMutex::IsHeld("Global\\zorvu"));
  EXPECT_TRUE(TNamedMutex::Create("Global\\zorvu"));
}

// Every instance holds the setup lock at once; an installer sees it while any of them
// runs, and an exclusive holder keeps shared ones out.
TEST_F(NamedMutexTest, SharedHoldersHoldTogether) {
  const char* name = "Global\\zorvu_setup";
  std::string error;
  auto first = TNamedMutex::CreateShared(name, &error);
  ASSERT_TRUE(first) << error;
  auto second = TNamedMutex::CreateShared(name, &error);
  ASSERT_TRUE(second) << error;
  EXPECT_TRUE(TNamedMutex::IsHeld(name));
  EXPECT_FALSE(TNamedMutex::Create(name)) << "an exclusive holder waits for the shared ones";
  first.reset();
  EXPECT_TRUE(TNamedMutex::IsHeld(name)) << "the second instance still runs";
  second.reset();
  EXPECT_FALSE(TNamedMutex::IsHeld(name));

  auto exclusive = TNamedMutex::Create(name);
  ASSERT_TRUE(exclusive);
  // While an exclusive holder exists, a shared request is refused as well.
  EXPECT_FALSE(TNamedMutex::CreateShared(name));
}

TEST_F(NamedMutexTest, FolderIsNotWorldWritable) {
  auto mutex = TNamedMutex::Create("Global\\zorvu_setup");
  ASSERT_TRUE(mutex);
  struct stat st {};
  ASSERT_EQ(::stat((FFolder / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
}

TEST_F(NamedMutexTest, WorldWritableFolderIsRefused) {
  // mkdir's mode is reduced by the umask, so chmod sets 0777 explicitly.
  ASSERT_EQ(::mkdir((FFolder / "run").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((FFolder / "run").c_str(), 0777), 0);
  std::string error;
  EXPECT_FALSE(TNamedMutex::Create("Global\\zorvu", &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(NamedMutexTest, HolderInAnotherFolderCounts) {
  SetNamedMutexFolders({FFolder / "first"});
  auto holder = TNamedMutex::Create("Global\\zorvu");
  ASSERT_TRUE(holder);
  // A process whose preferred folder differs still sees the holder.
  SetNamedMutexFolders({FFolder / "second", FFolder / "first"});
  EXPECT_TRUE(TNamedMutex::IsHeld("Global\\zorvu"));
  EXPECT_FALSE(TNamedMutex::Create("Global\\zorvu"));
}

// Two processes: the child takes the lock and reports it over a pipe; the parent cannot
// take it until the child is killed with SIGKILL.
TEST_F(NamedMutexTest, LockOfAKilledProcessIsFree) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child takes the lock, reports '1' or '0' over the pipe and then sleeps until it is killed.
  // _exit keeps a failed child from going back into the test framework.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto mutex = TNamedMutex::Create("Global\\zorvu_service");
    char state = mutex ? '1' : '0';
    if (::write(ready[1], &state, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char state = 0;
  // This blocking read ensures the child already holds the lock before the parent checks it.
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(state, '1');

  EXPECT_TRUE(TNamedMutex::IsHeld("Global\\zorvu_service"));
  std::string error;
  EXPECT_FALSE(TNamedMutex::Create("Global\\zorvu_service", &error));

  // SIGKILL lets none of the child's own code run, so the lock must be freed without any cleanup
  // from it.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // The child is reaped before the checks, so it is truly gone when they run.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));

  EXPECT_FALSE(TNamedMutex::IsHeld("Global\\zorvu_service"));
  EXPECT_TRUE(TNamedMutex::Create("Global\\zorvu_service", &error)) << error;
}

}  // namespace
}  // namespace zorvu
