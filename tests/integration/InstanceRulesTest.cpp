// The instance rules between real processes: one service instance, one windowed instance,
// the refusal lines and the observer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ZorvuProcess.h"

namespace {

using namespace zorvu::testing;

const std::string kServiceRefused = "Ошибка создания мьютекса: ";
const std::string kWindowedRefused = "Ошибка при создании мьютекса: ";
const std::string kObserver = "OPC сервер уже запущен как системная служба, переход в режим наблюдателя";
const std::string kServiceAfterWindowed =
    "Ошибка запуска OPC сервера, другой экземпляр приложения работает уже как оконное приложение";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether something listens on the loopback port (the demo script refuses to start then).
bool TcpPortInUse(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool used = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return used;
}

const std::map<std::string, std::string> kSystemd{{"INVOCATION_ID", "0123456789abcdef"}};
const std::map<std::string, std::string> kDesktop{{"DISPLAY", ":99"}};

std::string LockFile(const std::string& run, const std::map<std::string, std::string>& env) {
  return run + (env.count("DISPLAY") ? "/zorvu.lock" : "/zorvu_service.lock");
}

class InstanceRules : public ::testing::Test {
 protected:
  std::string Profile() const { return FTemp.Path() + "/profile"; }
  std::string Run() const { return FTemp.Path() + "/run"; }
  void SetUp() override { fs::create_directories(Run()); }

  // Starts the first instance and waits until it has begun polling (or observing).
  std::unique_ptr<TZorvuProcess> StartFirst(const std::map<std::string, std::string>& env) {
    auto first = std::make_unique<TZorvuProcess>(Profile(), Run(), std::vector<std::string>{}, env);
    EXPECT_TRUE(first->Started());
    EXPECT_TRUE(WaitFor([&] { return IsLockHeld(LockFile(Run(), env)); }));
    return first;
  }

  TTempFolder FTemp;
};

// A second instance of the same kind is refused with its runner's line and exits at once.
TEST_F(InstanceRules, SecondInstanceOfTheSameKindIsRefused) {
  struct TCase {
    std::map<std::string, std::string> Env;
    std::string Line;
  };
  for (const TCase& c : {TCase{kSystemd, kServiceRefused}, TCase{kDesktop, kWindowedRefused}}) {
    TTempFolder temp;
    const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r";
    fs::create_directories(run);
    TZorvuProcess first(profile, run, {}, c.Env);
    ASSERT_TRUE(WaitFor([&] { return IsLockHeld(LockFile(run, c.Env)); }));
    const std::string errors = temp.Path() + "/stderr.txt";
    TZorvuProcess second(profile, run, {}, c.Env, {.StderrFile = errors});
    EXPECT_NE(second.WaitExit(), 0);
    EXPECT_EQ(Count(ServerLogs(profile), c.Line), 1u) << ServerLogs(profile);
    // Whoever started it in a terminal (or the journal) sees why, not only the log file.
    EXPECT_NE(ReadTextFile(errors).find(c.Line), std::string::npos) << ReadTextFile(errors);
    EXPECT_EQ(first.Stop(SIGTERM), 0);
  }
}

// A desktop start while the service runs observes: it holds no lock, so a second desktop
// start observes too; both end cleanly.
TEST_F(InstanceRules, DesktopStartWhileTheServiceRunsObserves) {
  auto service = StartFirst(kSystemd);
  TZorvuProcess observer1(Profile(), Run(), {}, kDesktop);
  ASSERT_TRUE(WaitFor([&] { return Count(ServerLogs(Profile()), kObserver) == 1; }));
  TZorvuProcess observer2(Profile(), Run(), {}, kDesktop);
  ASSERT_TRUE(WaitFor([&] { return Count(ServerLogs(Profile()), kObserver) == 2; }));
  EXPECT_FALSE(fs::exists(Run() + "/zorvu.lock"));
  EXPECT_EQ(observer1.Stop(SIGTERM), 0);
  EXPECT_EQ(observer2.Stop(SIGINT), 0);
  EXPECT_EQ(service->Stop(SIGTERM), 0);
  EXPECT_EQ(Count(ServerLogs(Profile()), kWindowedRefused), 0u);
}

// A service start while a windowed instance runs refuses to start.
TEST_F(InstanceRules, ServiceStartWhileWindowedRunsIsRefused) {
  auto windowed = StartFirst(kDesktop);
  TZorvuProcess service(Profile(), Run(), {}, kSystemd);
  EXPECT_NE(service.WaitExit(), 0);
  EXPECT_EQ(Count(ServerLogs(Profile()), kServiceAfterWindowed), 1u) << ServerLogs(Profile());
  EXPECT_EQ(windowed->Stop(SIGTERM), 0);
}

// The demo script run while another instance holds the lock: the server's refusal on
// stderr, then the script's word that Zorvu ended, with its status and its log file.
TEST_F(InstanceRules, RunScriptSaysThatZorvuEnded) {
  const std::string built = std::string(ZORVU_SOURCE_DIR) + "/build/zorvu";
  std::error_code ec;
  if (!fs::equivalent(built, ZORVU_BINARY, ec)) GTEST_SKIP() << "scripts/run runs " << built;
  // The demo's ports are fixed: another copy of the suite on this machine waits here for this
  // one, rather than finding them taken between the check and the script's start.
  const std::string lockPath = (fs::temp_directory_path() / "zorvu-demo-ports.lock").string();
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0) << lockPath;
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  struct TUnlock {
    int Fd;
    ~TUnlock() { ::close(Fd); }
  } unlock{lock};
  for (int port = 1502; port <= 1507; ++port)
    if (TcpPortInUse(port)) GTEST_SKIP() << "the demo's port " << port << " is in use";
  auto service = StartFirst(kSystemd);
  const std::string errors = FTemp.Path() + "/stderr.txt";
  // The build as it is: no installing, no building.
  TZorvuProcess script(Profile(), Run(), {}, {{"ZORVU_RUN_PREBUILT", "1"}},
                       {.Program = std::string(ZORVU_SOURCE_DIR) + "/scripts/run", .StderrFile = errors});
  const int status = script.WaitExit();
  const std::string text = ReadTextFile(errors);
  EXPECT_NE(status, 0) << text;
  EXPECT_NE(text.find(kServiceRefused), std::string::npos) << text;
  const size_t ended = text.find("run: Zorvu ended with status " + std::to_string(status) + "; its log: " + Profile() +
                                 "/Zorvu/logs/zorvu_");
  EXPECT_NE(ended, std::string::npos) << text;
  EXPECT_GT(ended, text.find(kServiceRefused)) << text;
  EXPECT_EQ(service->Stop(SIGTERM), 0);
}

}  // namespace
