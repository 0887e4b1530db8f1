/*
 * Runs a node child over two pipes: we write command lines to its stdin, and a reader thread
 * splits its stdout into lines and passes each "@@" line to Take(). Take() sorts them into the
 * ready flag, a FIFO of answers, or the event handler. All of these share FLock and FChanged.
 * FEnded, set when stdout reaches EOF, wakes every waiter, so no wait outlives the child. The
 * constructor blocks until "ready" or the end, and the destructor asks the child to quit before
 * killing it.
 */
#pragma once
// bench/opcua-bench.js in a node child process: commands on its stdin, its "@@" lines read
// by a thread of ours. Answers "ok"/"error" go to Command(); every other line goes to the
// event handler. Node is $ZORVU_NODE, else "node" on PATH, as for the OPC UA bridge.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace zorvu::bench {

class TNodePeer {
 public:
  using THandler = std::function<void(const std::string&)>;

  explicit TNodePeer(THandler events = {}) : FEvents(std::move(events)) {
    int in[2], out[2];
    // If the pipes fail, the object stays with FPid, FIn and FOut at -1, and Ready() is false.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on fds 0 and 1, so the child inherits only these pipe ends.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* node = std::getenv("ZORVU_NODE");
    std::string program = node && *node ? node : "node", script = ZORVU_BENCH_SCRIPT;
    char* argv[] = {program.data(), script.data(), nullptr};
    // When the spawn fails, the parent closes out[1] just below, so Read() hits EOF at once and
    // sets FEnded.
    if (posix_spawnp(&FPid, program.c_str(), &actions, nullptr, argv, environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent closes its copies of the child's ends, so stdout reaches EOF exactly when the
    // child exits.
    FIn = in[1];
    FOut = out[0];
    FReader = std::thread([this] { Read(); });
    std::unique_lock lock(FLock);
    // Gives up after 60 s; Ready() then tells whether node came up.
    FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return FReady || FEnded; });
  }
  ~TNodePeer() {
    // "quit" goes first, then closing stdin gives the script EOF as a second way to stop.
    Send("quit");
    if (FIn >= 0) ::close(FIn);
    if (FPid > 0) {
      // Polls every 20 ms for 5 s, then kills and reaps the child so it leaves no zombie.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(FPid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(FPid, SIGKILL);
          ::waitpid(FPid, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    // The join comes after the child is gone, because read() returns only at EOF.
    if (FReader.joinable()) FReader.join();
    if (FOut >= 0) ::close(FOut);
  }
  TNodePeer(const TNodePeer&) = delete;
  TNodePeer& operator=(const TNodePeer&) = delete;

  bool Ready() const { return FReady; }
  pid_t Pid() const { return FPid; }

  void Send(const std::string& line) {
    std::lock_guard lock(FWriteLock);
    const std::string text = line + "\n";
    if (FIn >= 0 && ::write(FIn, text.data(), text.size()) < 0) {
    }
  }
  // Sends and waits for its "ok" (true) or "error ..." (false, the text in Error()).
  bool Command(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(600)) {
    Send(line);
    std::unique_lock lock(FLock);
    // Answers come in FIFO order; each call takes the oldest, whichever command it belonged to.
    const bool answered = FChanged.wait_for(lock, limit, [&] { return !FAnswers.empty() || FEnded; });
    if (!answered || FAnswers.empty()) {
      // If node exits with nothing queued, the wait returns true with no answer, so the error is
      // "node ended".
      FError = answered ? "node ended" : "no answer to " + line;
      return false;
    }
    const std::string answer = FAnswers.front();
    FAnswers.pop_front();
    FError = answer == "ok" ? "" : answer;
    return answer == "ok";
  }
  std::string Error() const { return FError; }

 private:
  void Read() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(FOut, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, size_t(n));
      size_t start = 0;
      // For example, the chunk "@@ok\n@@re" hands "ok" to Take(), and the erase keeps "@@re" for
      // the next read.
      for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = buffer.substr(start, end - start);
        if (line.rfind("@@", 0) == 0) Take(line.substr(2));
      }
      buffer.erase(0, start);
    }
    std::lock_guard lock(FLock);
    FEnded = true;
    FChanged.notify_all();
  }
  void Take(const std::string& line) {
    if (line == "ready") {
      std::lock_guard lock(FLock);
      FReady = true;
      FChanged.notify_all();
    } else if (line == "ok" || line.rfind("error", 0) == 0) {
      std::lock_guard lock(FLock);
      FAnswers.push_back(line);
      FChanged.notify_all();
    } else if (FEvents) {
      // This runs on the reader thread without FLock held.
      FEvents(line);
    }
  }

  THandler FEvents;
  pid_t FPid = -1;
  int FIn = -1, FOut = -1;
  std::thread FReader;
  std::mutex FLock, FWriteLock;
  std::condition_variable FChanged;
  std::deque<std::string> FAnswers;
  bool FReady = false, FEnded = false;
  std::string FError;
};

// Connects the client, retrying while the endpoint comes up (node-opcua builds the address
// space first); gives up when the server process ends or after the limit.
inline bool ConnectWithRetries(TNodePeer& client, const std::string& url, pid_t server,
                               std::chrono::seconds limit = std::chrono::seconds(600)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt can block for Command's full default limit; an "error" answer sends the loop
    // round again.
    if (client.Command("connect " + url)) return true;
    // Any nonzero waitpid result, such as the server having exited, ends the retries.
    if (server > 0 && ::waitpid(server, nullptr, WNOHANG) != 0) break;
  }
  std::fprintf(stderr, "OPC UA %s: %s\n", url.c_str(), client.Error().c_str());
  return false;
}

}  // namespace zorvu::bench
