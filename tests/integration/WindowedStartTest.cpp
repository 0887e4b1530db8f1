// The windowed start on an empty data folder: it finds the OPC DA server unregistered, registers
// it in the data folder's registry and logs the ProgID; the next start finds it registered. A
// service start repairs nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ZorvuProcess.h"
#include "foundation/Runtime.h"
#include "model/AppStateUnit.h"
#include "platform/Registry.h"
#include "servers/opcda/OpcServerFactory.h"

namespace {

using namespace zorvu;
using namespace zorvu::testing;

const std::string kUnregistered = "Zorvu не зарегистрирован как OPC DA сервер или настройки некорректны.";
const std::string kProgID = "ProgID: Zorvu.ZorvuServer.1";
const std::string kStarted = "Zorvu запускается как";

size_t Occurrences(const std::string& AText, const std::string& APart) {
  size_t n = 0;
  for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++n;
  return n;
}

class WindowedStart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Run());
    SetRegistryFolders(Profile() + "/Zorvu", FTemp.Path() + "/config/zorvu");
  }
  std::string Profile() const { return FTemp.Path() + "/profile"; }
  std::string Run() const { return FTemp.Path() + "/run"; }
  // Starts the program, waits until the instance lock is held and its start-up has logged the
  // given count of start lines, and stops it.
  void StartAndStop(const std::map<std::string, std::string>& AEnv, size_t AStarts) {
    std::map<std::string, std::string> env = AEnv;
    env["XDG_CONFIG_HOME"] = FTemp.Path() + "/config";
    TZorvuProcess zorvu(Profile(), Run(), {}, env);
    ASSERT_TRUE(zorvu.Started());
    const std::string lock = Run() + (AEnv.count("DISPLAY") ? "/zorvu.lock" : "/zorvu_service.lock");
    ASSERT_TRUE(WaitFor([&] { return IsLockHeld(lock); })) << ServerLogs(Profile());
    // The log file is written in batches: the line may land after the lock is taken.
    EXPECT_TRUE(WaitFor([&] { return Occurrences(ServerLogs(Profile()), kStarted) >= AStarts; }));
    EXPECT_EQ(Occurrences(ServerLogs(Profile()), kStarted), AStarts);
    EXPECT_EQ(zorvu.Stop(SIGTERM), 0);
  }

  TRuntimeScope FRuntime;
  TTempFolder FTemp;
};

TEST_F(WindowedStart, RegistersItselfOnAnEmptyDataFolder) {
  StartAndStop({{"DISPLAY", ":99"}}, 1);
  std::string logs = ServerLogs(Profile());
  EXPECT_EQ(Occurrences(logs, kUnregistered), 1u) << logs;
  EXPECT_EQ(Occurrences(logs, kProgID), 1u) << logs;
  // The repair comes before the instance lock and the command line, the ProgID after it.
  EXPECT_LT(logs.find(kUnregistered), logs.find(kProgID));
  // The program a user runs, though the window program made the registration.
  EXPECT_TRUE(CheckOpcDaRegistration(ZORVU_BINARY));

  // Registered now: the start-up only logs the ProgID.
  StartAndStop({{"DISPLAY", ":99"}}, 2);
  logs = ServerLogs(Profile());
  EXPECT_EQ(Occurrences(logs, kUnregistered), 1u) << logs;
  EXPECT_EQ(Occurrences(logs, kProgID), 2u) << logs;
}

// "-REGSERVER" and the window program agree on one registration: the desktop start that
// follows finds it in order and leaves it as it was.
TEST_F(WindowedStart, RegServerAndTheDesktopStartAgree) {
  TZorvuProcess reg(Profile(), Run(), {"-REGSERVER"}, {{"XDG_CONFIG_HOME", FTemp.Path() + "/config"}});
  ASSERT_EQ(reg.WaitExit(), 0) << ServerLogs(Profile());
  ASSERT_TRUE(CheckOpcDaRegistration(ZORVU_BINARY));
  StartAndStop({{"DISPLAY", ":99"}}, 2);
  const std::string logs = ServerLogs(Profile());
  EXPECT_EQ(Occurrences(logs, kUnregistered), 0u) << logs;
  EXPECT_EQ(Occurrences(logs, kProgID), 1u) << logs;
  EXPECT_TRUE(CheckOpcDaRegistration(ZORVU_BINARY));
}

TEST_F(WindowedStart, AServiceStartRegistersNothing) {
  StartAndStop({{"INVOCATION_ID", "0123456789abcdef"}}, 1);
  const std::string logs = ServerLogs(Profile());
  EXPECT_EQ(Occurrences(logs, kUnregistered), 0u) << logs;
  EXPECT_EQ(Occurrences(logs, kProgID), 0u) << logs;
  EXPECT_FALSE(Registry().KeyExists(TRegistryRoot::rrClassesRoot, std::string("AppID\\") + OPCDA_SERVER_CLSID));
}

}  // namespace
