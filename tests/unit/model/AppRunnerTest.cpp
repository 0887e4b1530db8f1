// Runner choice, command switches, instance locks and the systemd unit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/Runtime.h"
#include "model/AppRunner.h"
#include "model/AppStateUnit.h"
#include "model/OPCServiceUnit.h"
#include "platform/NamedMutex.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

namespace fs = std::filesystem;

using testing::TTempFolder;

// A switch is one '-' or '/' followed by the whole word, with case ignored. "INSTALL", "--install"
// and "-installx" match nothing, and "-embedding" is neither kind of switch.
TEST(AppRunner, CommandSwitches) {
  struct TCase {
    std::vector<std::string> Args;
    bool Scm, RegServer;
  };
  const TCase cases[] = {
      {{}, false, false},
      {{"-INSTALL"}, true, false},
      {{"/uninstall"}, true, false},
      {{"-Install", "-CONFIG:a.cfx"}, true, false},
      {{"INSTALL"}, false, false},  // no switch character
      {{"--install"}, false, false},
      {{"-installx"}, false, false},
      {{"/RegServer"}, false, true},
      {{"-unregserver"}, false, true},
      {{"-embedding"}, false, false},
  };
  for (const TCase& c : cases) {
    // The first argument labels a failing case.
    const std::string text = c.Args.empty() ? "(none)" : c.Args[0];
    EXPECT_EQ(IsCommandForSCM(c.Args), c.Scm) << text;
    EXPECT_EQ(IsRegServerCommand(c.Args), c.RegServer) << text;
  }
}

TEST(AppRunner, RunnerChoice) {
  // Without a switch, the flag alone picks the runner.
  EXPECT_EQ(ChooseRunnerKind({}, true), TRunnerKind::rkService) << "systemd or no display";
  EXPECT_EQ(ChooseRunnerKind({}, false), TRunnerKind::rkGUI) << "a desktop start";
  // Install and uninstall always pick the service runner, even from a desktop; regserver keeps the
  // GUI runner.
  EXPECT_EQ(ChooseRunnerKind({"/INSTALL"}, false), TRunnerKind::rkService);
  EXPECT_EQ(ChooseRunnerKind({"-uninstall"}, false), TRunnerKind::rkService);
  EXPECT_EQ(ChooseRunnerKind({"-regserver"}, false), TRunnerKind::rkGUI);
}

// The instance lock is never silently skipped: held by another or not creatable, it raises.
TEST(AppRunner, GlobalMutexRaisesWhenItCannotBeTaken) {
  // A fresh runtime with its lock files kept in the temporary folder.
  TRuntimeScope scope;
  TTempFolder temp;
  SetNamedMutexFolders({temp.Path()});
  // Holding the service lock makes only the service instance test true.
  auto held = CreateGlobalMutex(SERVICE_MUTEX_NAME);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(IsServiceInstanceRunning());
  EXPECT_FALSE(IsGUIInstanceRunning());
  // A second take of the same name raises rather than returning null.
  EXPECT_THROW(CreateGlobalMutex(SERVICE_MUTEX_NAME), EMutexError);
  // Releasing the lock frees the name, so it can be taken again.
  held.reset();
  EXPECT_FALSE(IsServiceInstanceRunning());
  EXPECT_NE(CreateGlobalMutex(SERVICE_MUTEX_NAME), nullptr);

  // The lock folder is not created on demand, so taking the lock fails.
  SetNamedMutexFolders({temp.Path() + "/missing/deeper"});
  EXPECT_THROW(CreateGlobalMutex(GUI_MUTEX_NAME), EMutexError) << "no folder for the lock";
}

TEST(ServiceUnit, MatchesThePackagedUnit) {
  // ZORVU_SOURCE_DIR points at the source tree holding the packaged unit.
  const fs::path source = fs::path(ZORVU_SOURCE_DIR);
  const std::string packaged = testing::ReadTextFile((source / "packaging" / "zorvu.service").string());
  ASSERT_FALSE(packaged.empty());
  // The text generated for this path must equal the packaged file byte for byte, so a change to
  // either must be made in both.
  EXPECT_EQ(ServiceUnitText("/usr/local/bin/zorvu"), packaged);
  EXPECT_NE(packaged.find("Type=notify\n"), std::string::npos);
}

TEST(ServiceUnit, ExecStartQuotesOddPaths) {
  // The space forces quotes, and the % is doubled to "%%" because systemd reads % in ExecStart as
  // the start of a specifier.
  const std::string text = ServiceUnitText("/opt/my zorvu/50%/zorvu");
  EXPECT_NE(text.find("ExecStart=\"/opt/my zorvu/50%%/zorvu\"\n"), std::string::npos) << text;
}

TEST(ServiceUnit, InstallWritesAndUninstallRemovesTheUnit) {
  TRuntimeScope scope;
  TTempFolder temp;
  // Install writes into the temporary folder instead of the system unit folder.
  ServiceUnitSettings().UnitFolder = temp.Path();
  const std::string unit = temp.Path() + "/zorvu.service";
  // The text returned names the written unit path.
  EXPECT_NE(InstallService("/usr/bin/zorvu").find(unit), std::string::npos);
  EXPECT_EQ(testing::ReadTextFile(unit), ServiceUnitText("/usr/bin/zorvu"));
  // No temporary .new file may remain after the install.
  EXPECT_FALSE(fs::exists(unit + ".new"));
  // A second install replaces the unit's text.
  InstallService("/usr/bin/zorvu2");  // again: replaced
  EXPECT_EQ(testing::ReadTextFile(unit), ServiceUnitText("/usr/bin/zorvu2"));
  UninstallService();
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_NO_THROW(UninstallService()) << "nothing to remove is no error";

  ServiceUnitSettings().UnitFolder = temp.Path() + "/missing";
  // A missing unit folder is not created; the install raises.
  EXPECT_THROW(InstallService("/usr/bin/zorvu"), std::exception);
}

}  // namespace
}  // namespace zorvu
