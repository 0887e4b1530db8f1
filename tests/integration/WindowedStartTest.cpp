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

// The program a desktop start ends up in: the window program beside build/zorvu when built.
std::string DesktopProgram() {
  const fs::path window = fs::path(ZORVU_BINARY).parent_path() / "zorvu-window";
  return fs::exists(window) ? window.string() : std::string(ZORVU_BINARY);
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
  EXPECT_TRUE(CheckOpcDaRegistration(DesktopProgram()));

  // Registered now: the start-up only logs the ProgID.
  StartAndStop({{"DISPLAY", ":99"}}, 2);
  logs = ServerLogs(Profile());
  EXPECT_EQ(Occurrences(logs, kUnregistered), 1u) << logs;
  EXPECT_EQ(Occurrences(logs, kProgID), 2u) << logs;
}

TEST_F(WindowedStart, AServiceStartRegistersNothing) {
  StartAndStop({{"INVOCATION_ID", "0123456789abcdef"}}, 1);
  const std::string logs = ServerLogs(Profile());
  EXPECT_EQ(Occurrences(logs, kUnregistered), 0u) << logs;
  EXPECT_EQ(Occurrences(logs, kProgID), 0u) << logs;
  EXPECT_FALSE(Registry().KeyExists(TRegistryRoot::rrClassesRoot, std::string("AppID\\") + OPCDA_SERVER_CLSID));
}

}  // namespace
