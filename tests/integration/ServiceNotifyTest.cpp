// A systemd start tells the service manager when it is ready and when it stops, through
// the datagram socket systemd names in NOTIFY_SOCKET.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "integration/ZorvuProcess.h"

namespace zorvu {
namespace {

using namespace zorvu::testing;

class TNotifySocket {
 public:
  explicit TNotifySocket(const std::string& path) : FPath(path) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    FBound = ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TNotifySocket() { ::close(FFd); }
  bool Bound() const { return FBound; }
  // The next message, or "" when none comes in time.
  std::string Next(int timeoutMs = 30000) {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return "";
    char buffer[4096];
    ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, size_t(n)) : "";
  }
  // Messages until one holds `what`; false when none does in time.
  bool WaitFor(const std::string& what) {
    for (std::string message = Next(); !message.empty(); message = Next())
      if (message.find(what) != std::string::npos) return true;
    return false;
  }

 private:
  std::string FPath;
  int FFd = -1;
  bool FBound = false;
};

TEST(ServiceNotify, ReadyAfterStartAndStoppingOnTheStopSignal) {
  TTempFolder profile, run;
  TNotifySocket notify(run / "notify.sock");
  ASSERT_TRUE(notify.Bound());
  TZorvuProcess server(profile.Path(), run.Path(), {},
                       {{"INVOCATION_ID", "0123456789abcdef"}, {"NOTIFY_SOCKET", run / "notify.sock"}});
  ASSERT_TRUE(server.Started());
  EXPECT_TRUE(notify.WaitFor("READY=1"));
  // The log writer may still hold the line when the notice comes.
  EXPECT_TRUE(zorvu::testing::WaitFor(
      [&] { return ServerLogs(profile.Path()).find("Zorvu запускается как служба") != std::string::npos; }));
  ::kill(server.Pid(), SIGTERM);
  EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
  EXPECT_EQ(server.WaitExit(), 0);
}

}  // namespace
}  // namespace zorvu
