#pragma once
// A real mosquitto for the tests: started on free loopback ports with a configuration of
// the test's own (a plain listener, optionally a TLS listener with certificates of a test
// CA made by openssl, a password file and an ACL), stopped and restarted on the same ports,
// and a small libmosquitto client that observes and injects messages.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/FreePorts.h"

extern char** environ;

namespace zorvu::testing {

// Runs a program with its arguments, output discarded; true when it exits with 0.
inline bool RunQuiet(const std::vector<std::string>& AArgs) {
  std::vector<char*> argv;
  std::vector<std::string> args = AArgs;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool CanConnectLoopback(uint16_t APort) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(APort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

struct TMosquittoUser {
  std::string Name;
  std::string Password;
};

struct TMosquittoOptions {
  bool Tls = false;                   // a second listener speaking TLS, certificates of the test CA
  std::vector<TMosquittoUser> Users;  // not empty: both listeners need a user from this list
  std::string Acl;                    // ACL file text (with users)
};

// Test certificates: a CA, a server certificate for 127.0.0.1/localhost signed by it, and a
// second CA that signed nothing (the wrong one).
inline bool MakeTestCertificates(const std::filesystem::path& AFolder) {
  auto file = [&](const char* AName) { return (AFolder / AName).string(); };
  auto makeCa = [&](const char* AKey, const char* ACert, const char* ASubject) {
    return RunQuiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", file(AKey), "-out", file(ACert), "-days", "3", "-subj", ASubject, "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  };
  {
    std::ofstream ext(file("server.ext"));
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
  }
  return makeCa("ca.key", "ca.crt", "/CN=Zorvu Test CA") && makeCa("wrongca.key", "wrongca.crt", "/CN=Other CA") &&
         RunQuiet({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   file("server.key"), "-out", file("server.csr"), "-subj", "/CN=localhost"}) &&
         RunQuiet({"openssl", "x509", "-req", "-in", file("server.csr"), "-CA", file("ca.crt"), "-CAkey",
                   file("ca.key"), "-CAcreateserial", "-out", file("server.crt"), "-days", "3", "-extfile",
                   file("server.ext")});
}

class TMosquittoBroker {
 public:
  explicit TMosquittoBroker(TMosquittoOptions AOptions = {}) : FOptions(std::move(AOptions)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvu-mosquitto-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) FFolder = made;
    FPort = test::FreeServerPort();
    if (FOptions.Tls) {
      FTlsPort = test::FreeServerPort();
      FPrepared = MakeTestCertificates(FFolder);
    }
    if (FPrepared && !FOptions.Users.empty()) FPrepared = WriteUsers();
    if (FPrepared) WriteConfig();
  }
  ~TMosquittoBroker() {
    Stop();
    std::error_code ec;
    if (!FFolder.empty()) std::filesystem::remove_all(FFolder, ec);
  }
  TMosquittoBroker(const TMosquittoBroker&) = delete;
  TMosquittoBroker& operator=(const TMosquittoBroker&) = delete;

  // Starts (or starts again on the same ports); true once every listener accepts. A port that
  // another test took between choosing and binding it is chosen again, on the first start only.
  bool Start() {
    if (!FPrepared) return false;
    if (FPid > 0) return true;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (Spawn()) {
        FStarted = true;
        return true;
      }
      if (FStarted || Log().find("Address already in use") == std::string::npos) return false;
      FPort = test::FreeServerPort();
      if (FOptions.Tls) FTlsPort = test::FreeServerPort();
      WriteConfig();
    }
    return false;
  }

  void Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    // A broker that does not end within its grace time is killed: a test never waits for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(FPid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(FPid, SIGKILL);
        while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FPid = -1;
  }

  bool Running() const { return FPid > 0; }
  uint16_t Port() const { return FPort; }
  uint16_t TlsPort() const { return FTlsPort; }
  const std::filesystem::path& Folder() const { return FFolder; }
  std::string CaFile() const { return (FFolder / "ca.crt").string(); }
  std::string WrongCaFile() const { return (FFolder / "wrongca.crt").string(); }
  // The broker's own log.
  std::string Log() const {
    std::ifstream in(FFolder / "mosquitto.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // One broker process; true once it has said it runs (every listener bound) and the ports accept.
  bool Spawn() {
    std::error_code ec;
    const auto logStart = std::filesystem::file_size(FFolder / "mosquitto.log", ec);
    const size_t from = ec ? 0 : static_cast<size_t>(logStart);
    std::string program = "mosquitto";
    std::string dashC = "-c";
    std::string config = (FFolder / "mosquitto.conf").string();
    char* argv[] = {program.data(), dashC.data(), config.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&FPid, "mosquitto", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      FPid = -1;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(FPid, nullptr, WNOHANG) == FPid) {
        FPid = -1;
        return false;
      }
      const std::string log = Log();
      if (log.size() > from && log.find(" running", from) != std::string::npos && CanConnectLoopback(FPort) &&
          (!FOptions.Tls || CanConnectLoopback(FTlsPort)))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return false;
  }

  bool WriteUsers() {
    const std::string passwords = (FFolder / "passwords").string();
    { std::ofstream create(passwords); }
    for (const auto& user : FOptions.Users)
      if (!RunQuiet({"mosquitto_passwd", "-b", passwords, user.Name, user.Password})) return false;
    std::ofstream acl(FFolder / "acl");
    acl << FOptions.Acl;
    return true;
  }

  void WriteListenerAuth(std::ofstream& AOut) const {
    if (FOptions.Users.empty()) {
      AOut << "allow_anonymous true\n";
      return;
    }
    AOut << "allow_anonymous false\n"
         << "password_file " << (FFolder / "passwords").string() << "\n"
         << "acl_file " << (FFolder / "acl").string() << "\n";
  }

  void WriteConfig() {
    std::ofstream out(FFolder / "mosquitto.conf");
    // As root the broker would drop to the "mosquitto" user and lose its own folder.
    if (const passwd* pw = ::getpwuid(::geteuid())) out << "user " << pw->pw_name << "\n";
    out << "persistence false\n"
        << "log_dest file " << (FFolder / "mosquitto.log").string() << "\n"
        << "log_type all\n"
        << "per_listener_settings true\n"
        << "listener " << FPort << " 127.0.0.1\n";
    WriteListenerAuth(out);
    if (FOptions.Tls) {
      out << "listener " << FTlsPort << " 127.0.0.1\n"
          << "cafile " << CaFile() << "\n"
          << "certfile " << (FFolder / "server.crt").string() << "\n"
          << "keyfile " << (FFolder / "server.key").string() << "\n";
      WriteListenerAuth(out);
    }
  }

  TMosquittoOptions FOptions;
  std::filesystem::path FFolder;
  uint16_t FPort = 0;
  uint16_t FTlsPort = 0;
  bool FPrepared = true;
  pid_t FPid = -1;
  bool FStarted = false;  // once started, a restart keeps its ports: clients know them
};

// One received message as the observer saw it.
struct TMqttReceived {
  std::string Topic;
  std::string Payload;
  int Qos = 0;
  bool Retain = false;
};

// A libmosquitto client of the test: connects (blocking) at construction, runs the library's
// thread, and waits for subscriptions and messages on condition variables.
class TMqttTestClient {
 public:
  TMqttTestClient(uint16_t APort, const std::string& AUser = {}, const std::string& APassword = {}) {
    static const int init = mosquitto_lib_init();
    (void)init;
    FHandle = mosquitto_new(nullptr, true, this);
    if (!FHandle) return;
    mosquitto_int_option(FHandle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!AUser.empty()) mosquitto_username_pw_set(FHandle, AUser.c_str(), APassword.c_str());
    mosquitto_connect_callback_set(FHandle, [](mosquitto*, void* AUser, int ACode) {
      auto* self = static_cast<TMqttTestClient*>(AUser);
      std::lock_guard lock(self->FMutex);
      self->FConnectCode = ACode;
      self->FChanged.notify_all();
    });
    mosquitto_subscribe_callback_set(FHandle, [](mosquitto*, void* AUser, int AMid, int, const int*) {
      auto* self = static_cast<TMqttTestClient*>(AUser);
      std::lock_guard lock(self->FMutex);
      self->FSubscribed.push_back(AMid);
      self->FChanged.notify_all();
    });
    mosquitto_publish_callback_set(FHandle, [](mosquitto*, void* AUser, int AMid) {
      auto* self = static_cast<TMqttTestClient*>(AUser);
      std::lock_guard lock(self->FMutex);
      self->FPublished.push_back(AMid);
      self->FChanged.notify_all();
    });
    mosquitto_message_callback_set(FHandle, [](mosquitto*, void* AUser, const mosquitto_message* AMessage) {
      auto* self = static_cast<TMqttTestClient*>(AUser);
      TMqttReceived received;
      received.Topic = AMessage->topic ? AMessage->topic : "";
      if (AMessage->payload)
        received.Payload.assign(static_cast<const char*>(AMessage->payload), static_cast<size_t>(AMessage->payloadlen));
      received.Qos = AMessage->qos;
      received.Retain = AMessage->retain;
      std::lock_guard lock(self->FMutex);
      self->FMessages.push_back(std::move(received));
      self->FChanged.notify_all();
    });
    if (mosquitto_connect(FHandle, "127.0.0.1", APort, 30) != MOSQ_ERR_SUCCESS) return;
    mosquitto_loop_start(FHandle);
    std::unique_lock lock(FMutex);
    FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FConnectCode >= 0; });
    FConnected = FConnectCode == 0;
  }
  ~TMqttTestClient() {
    if (!FHandle) return;
    mosquitto_disconnect(FHandle);
    // Forced: a disconnect that meets the loop's reconnect attempt is lost (the attempt resets the
    // state), and the loop would then run on for ever.
    mosquitto_loop_stop(FHandle, true);
    mosquitto_destroy(FHandle);
  }
  TMqttTestClient(const TMqttTestClient&) = delete;
  TMqttTestClient& operator=(const TMqttTestClient&) = delete;

  bool Connected() const { return FConnected; }

  // Subscribes and waits for the broker's acknowledgement.
  bool Subscribe(const std::string& ATopic, int AQos = 0) {
    int mid = 0;
    if (mosquitto_subscribe(FHandle, &mid, ATopic.c_str(), AQos) != MOSQ_ERR_SUCCESS) return false;
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(FSubscribed.begin(), FSubscribed.end(), mid) != FSubscribed.end();
    });
  }

  // Publishes and waits until the library has sent it (QoS 0) or it was acknowledged.
  bool Publish(const std::string& ATopic, const std::string& APayload, int AQos = 1, bool ARetain = false) {
    int mid = 0;
    if (mosquitto_publish(FHandle, &mid, ATopic.c_str(), static_cast<int>(APayload.size()), APayload.data(), AQos,
                          ARetain) != MOSQ_ERR_SUCCESS)
      return false;
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(FPublished.begin(), FPublished.end(), mid) != FPublished.end();
    });
  }

  // The first message not yet taken on that topic (any topic when empty), waiting up to the limit.
  std::optional<TMqttReceived> WaitMessage(const std::string& ATopic = {},
                                           std::chrono::milliseconds ALimit = std::chrono::seconds(10)) {
    std::unique_lock lock(FMutex);
    std::optional<TMqttReceived> found;
    FChanged.wait_for(lock, ALimit, [&] {
      for (auto it = FMessages.begin(); it != FMessages.end(); ++it)
        if (ATopic.empty() || it->Topic == ATopic) {
          found = std::move(*it);
          FMessages.erase(it);
          return true;
        }
      return false;
    });
    return found;
  }

  // The messages received so far and not yet taken.
  size_t PendingCount() {
    std::lock_guard lock(FMutex);
    return FMessages.size();
  }
  void Clear() {
    std::lock_guard lock(FMutex);
    FMessages.clear();
  }

 private:
  mosquitto* FHandle = nullptr;
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FConnectCode = -1;
  bool FConnected = false;
  std::vector<int> FSubscribed;
  std::vector<int> FPublished;
  std::deque<TMqttReceived> FMessages;
};

}  // namespace zorvu::testing
