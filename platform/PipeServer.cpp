#include "platform/PipeServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "platform/Memory.h"
#include "platform/Reactor.h"
#include "platform/SystemError.h"

namespace zorvu {

namespace {

struct TPipeRunFolderState {
  std::mutex Lock;
  std::string Override;
};

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + SystemErrorText(error));
}

// Makes the folder when missing and checks that nobody but us (or root) can change it.
void PrepareRunFolder(const std::string& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) Fail(folder, errno);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) Fail(folder, errno);
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(folder + ": не папка");
  if (st.st_uid != ::getuid() && st.st_uid != 0) throw std::runtime_error(folder + ": чужая папка");
  if (st.st_mode & S_IWOTH) throw std::runtime_error(folder + ": папка открыта для записи всем");
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

// True when a server answers on the socket file.
bool SomeoneListens(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

}  // namespace

std::string PipeRunFolder() {
  {
    auto& state = Runtime().Service<TPipeRunFolderState>();
    std::lock_guard<std::mutex> lock(state.Lock);
    if (!state.Override.empty()) {
      PrepareRunFolder(state.Override, 0700);
      return state.Override;
    }
  }
  if (::access("/run", W_OK | X_OK) == 0) {
    PrepareRunFolder("/run/zorvu", 0750);
    return "/run/zorvu";
  }
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    folder = std::string(runtime) + "/zorvu";
  } else {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    folder = ((ec ? std::filesystem::path("/tmp") : temp) / ("zorvu-" + std::to_string(::getuid()))).string();
  }
  PrepareRunFolder(folder, 0700);
  return folder;
}

void SetPipeRunFolder(std::string folder) {
  auto& state = Runtime().Service<TPipeRunFolderState>();
  std::lock_guard<std::mutex> lock(state.Lock);
  state.Override = std::move(folder);
}

// One connected reader. Its socket is closed only on the loop thread (or after the loop
// has stopped); writers mark it broken and leave the closing to the loop.
struct TPipeServer::TReader {
  TPipeHandle Handle = 0;
  int Fd = -1;
  std::mutex Lock;  // everything below
  bool Closed = false;
  bool Broken = false;
  // Packets the socket has not taken yet (a packet goes whole or not at all).
  std::deque<TPipeMessagePtr> Queue;
  // Read without the lock when the reader furthest behind is looked for.
  std::atomic<size_t> QueuedBytes{0};
  // Why the reader was dropped: logged by the loop once it is closed.
  std::string DropReason;
};

TPipeServer::TPipeServer(std::string folder, TPipeLimits limits)
    : FFolderOverride(std::move(folder)), FLimits(limits) {}

TPipeServer::~TPipeServer() { SetActive(false); }

void TPipeServer::SetPipeName(const std::string& name) {
  std::lock_guard<std::mutex> lock(FStateLock);
  FName = name;
}

void TPipeServer::SetOnPipeConnect(TPipeEvent handler) {
  std::lock_guard<std::mutex> lock(FStateLock);
  FOnConnect = std::move(handler);
}

void TPipeServer::SetOnPipeDisconnect(TPipeEvent handler) {
  std::lock_guard<std::mutex> lock(FStateLock);
  FOnDisconnect = std::move(handler);
}

bool TPipeServer::Active() const { return FActive.load(std::memory_order_acquire); }

std::string TPipeServer::SocketPath() const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FPath;
}

size_t TPipeServer::ReaderCount() const {
  std::lock_guard<std::mutex> lock(FReadersLock);
  return FReaders.size();
}

size_t TPipeServer::QueuedBytes() const {
  std::lock_guard<std::mutex> lock(FTotalLock);
  return FTotalBytes;
}

size_t TPipeServer::QueuedBytes(TPipeHandle pipe) const {
  std::lock_guard<std::mutex> lock(FReadersLock);
  auto it = FReaders.find(pipe);
  return it == FReaders.end() ? 0 : it->second->QueuedBytes.load();
}

void TPipeServer::PushLocked(TReader& reader, TPipeMessagePtr packet) {
  const size_t size = packet->size();
  {
    std::lock_guard<std::mutex> lock(FTotalLock);
    if (FQueuedBy[packet.get()]++ == 0) FTotalBytes += size;
  }
  reader.QueuedBytes += size;
  reader.Queue.push_back(std::move(packet));
}

void TPipeServer::PopLocked(TReader& reader) {
  const TPipeMessage* packet = reader.Queue.front().get();
  {
    std::lock_guard<std::mutex> lock(FTotalLock);
    auto it = FQueuedBy.find(packet);
    if (it != FQueuedBy.end() && --it->second == 0) {
      FTotalBytes -= packet->size();
      FQueuedBy.erase(it);
      // The table grew with a stalled reader; let its buckets go with it.
      if (FQueuedBy.empty() && FQueuedBy.bucket_count() > 1024) FQueuedBy = {};
    }
  }
  reader.QueuedBytes -= packet->size();
  reader.Queue.pop_front();
}

// The deque is swapped out, not cleared, so its blocks go too.
void TPipeServer::ClearLocked(TReader& reader) {
  while (!reader.Queue.empty()) PopLocked(reader);
  std::deque<TPipeMessagePtr>().swap(reader.Queue);
  reader.QueuedBytes = 0;
}

void TPipeServer::SetActive(bool active) {
  // Chosen before our lock: the choice reaches the runtime.
  std::string folder;
  if (active && !Active()) folder = FFolderOverride.empty() ? PipeRunFolder() : FFolderOverride;
  std::lock_guard<std::mutex> lock(FStateLock);
  if (active == FActive.load()) return;
  if (active)
    Open(folder);
  else
    Shutdown();
}

// The socket is bound under a temporary name, given its mode and only then renamed into
// place, so no reader ever finds it with a looser mode.
void TPipeServer::Open(const std::string& folder) {
  PrepareRunFolder(folder, 0700);
  if (FName.empty() || FName.find('/') != std::string::npos || FName[0] == '.')
    throw std::runtime_error("недопустимое имя канала: " + FName);
  const std::string path = folder + "/" + FName;
  const std::string temp = folder + "/." + FName + "." + std::to_string(::getpid());
  sockaddr_un address;
  if (!FillAddress(path, address) || !FillAddress(temp, address))
    throw std::runtime_error(path + ": слишком длинный путь");

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw std::runtime_error(path + ": файл с этим именем уже есть");
    if (SomeoneListens(path)) throw std::runtime_error(path + ": канал уже открыт другим процессом");
  }

  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket", errno);
  auto failWith = [&](const std::string& what, int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    Fail(what, error);
  };
  ::unlink(temp.c_str());
  FillAddress(temp, address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) failWith(temp, errno);
  if (::chmod(temp.c_str(), 0660) != 0) failWith(temp, errno);
  if (::listen(fd, SOMAXCONN) != 0) failWith("listen", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) failWith(path, errno);
  if (::lstat(path.c_str(), &st) != 0) failWith(path, errno);

  auto reactor = std::make_unique<TReactor>();
  if (int error = reactor->Add(fd, reReadable, [this](uint32_t events) { OnListener(events); })) {
    ::close(fd);
    ::unlink(path.c_str());
    Fail("epoll", error);
  }
  FListener = fd;
  FPath = path;
  FInode = st.st_ino;
  FReactor = std::move(reactor);
  FActive.store(true, std::memory_order_release);
  FReactor->Start();
}

void TPipeServer::Shutdown() {
  FReactor->Stop();
  std::map<TPipeHandle, TReaderPtr> readers;
  {
    std::lock_guard<std::mutex> lock(FReadersLock);
    readers.swap(FReaders);
  }
  for (auto& [handle, reader] : readers) {
    std::lock_guard<std::mutex> lock(reader->Lock);
    FReactor->Remove(reader->Fd);
    ::close(reader->Fd);
    reader->Closed = true;
    ClearLocked(*reader);
  }
  FReactor->Remove(FListener);
  ::close(FListener);
  FListener = -1;
  // Remove the socket file only when it is still ours.
  struct stat st {};
  if (::lstat(FPath.c_str(), &st) == 0 && st.st_ino == FInode) ::unlink(FPath.c_str());
  FPath.clear();
  FReactor.reset();
  FActive.store(false, std::memory_order_release);
  ReleaseFreeMemory();
  for (auto& [handle, reader] : readers) FireEvent(FOnDisconnect, handle);
}

void TPipeServer::FireEvent(const TPipeEvent& event, TPipeHandle pipe) {
  if (!event) return;
  try {
    event(pipe);
  } catch (const std::exception&) {
    // The owner's handler failed; the pipe goes on serving the others.
  }
}

void TPipeServer::OnListener(uint32_t) {
  for (;;) {
    int fd = ::accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a failed connection: the next one may work
    auto reader = std::make_shared<TReader>();
    reader->Fd = fd;
    bool refused = false;
    {
      std::lock_guard<std::mutex> lock(FReadersLock);
      refused = FReaders.size() >= FLimits.MaxReaders;
      if (!refused) {
        reader->Handle = FNextHandle++;
        FReaders[reader->Handle] = reader;
      }
    }
    if (refused) {
      ::close(fd);
      AddLog(fmt::format("Поток логов: подключение отклонено, читателей уже {} (предел)", FLimits.MaxReaders));
      continue;
    }
    if (FReactor->Add(fd, reReadable, [this, reader](uint32_t events) { OnReader(reader, events); }) != 0) {
      std::lock_guard<std::mutex> lock(FReadersLock);
      FReaders.erase(reader->Handle);
      ::close(fd);
      continue;
    }
    // The events are set before activation and stay while active; the loop reads them
    // without FStateLock, which SetActive holds while it stops the loop.
    FireEvent(FOnConnect, reader->Handle);
  }
}

void TPipeServer::OnReader(const TReaderPtr& reader, uint32_t events) {
  if (events & reReadable) {
    // Readers have nothing to say; what they send is read and dropped.
    char scratch[4096];
    for (;;) {
      ssize_t n = ::recv(reader->Fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        CloseReader(reader);
        return;
      }
      if (errno != EINTR) break;
    }
  }
  if (events & (reError | reHangup)) {
    CloseReader(reader);
    return;
  }
  bool broken;
  {
    std::lock_guard<std::mutex> lock(reader->Lock);
    if (reader->Closed) return;
    broken = reader->Broken || ((events & reWritable) && !FlushLocked(*reader));
  }
  if (broken) CloseReader(reader);
}

void TPipeServer::CloseReader(const TReaderPtr& reader) {
  {
    std::lock_guard<std::mutex> lock(FReadersLock);
    if (FReaders.erase(reader->Handle) == 0) return;
  }
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(reader->Lock);
    FReactor->Remove(reader->Fd);
    ::close(reader->Fd);
    reader->Closed = true;
    ClearLocked(*reader);
    reason.swap(reader->DropReason);
  }
  // A reader's queue and the packets split for it leave freed heap behind that glibc
  // would otherwise keep; readers come and go rarely, so the walk is cheap.
  ReleaseFreeMemory();
  FireEvent(FOnDisconnect, reader->Handle);
  // Logged with no lock held: the line comes back to us through the log hub.
  if (!reason.empty()) AddLog(reason);
}

bool TPipeServer::FlushLocked(TReader& reader) {
  while (!reader.Queue.empty()) {
    const TPipeMessage& packet = *reader.Queue.front();
    ssize_t n = ::send(reader.Fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return FReactor->Modify(reader.Fd, reReadable | reWritable) == 0;
      return false;
    }
    PopLocked(reader);
  }
  return FReactor->Modify(reader.Fd, reReadable) == 0;
}

void TPipeServer::BreakLocked(const TReaderPtr& reader, std::string reason) {
  reader->Broken = true;
  reader->DropReason = std::move(reason);
  ClearLocked(*reader);
  // Closed on the loop thread; a full socket would never report itself writable.
  FReactor->Post([this, reader] { CloseReader(reader); });
}

bool TPipeServer::MakeRoom(TPipeHandle pipe, const TPipeMessagePtr& message, size_t size) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FTotalLock);
      // A message some queue holds already costs nothing more.
      if (FQueuedBy.count(message.get()) || FTotalBytes + size <= FLimits.MaxTotalPending) return true;
    }
    TReaderPtr victim;
    {
      std::lock_guard<std::mutex> lock(FReadersLock);
      size_t most = 0;
      for (const auto& [handle, reader] : FReaders) {
        const size_t queued = reader->QueuedBytes.load();
        if (queued > most) {
          most = queued;
          victim = reader;
        }
      }
    }
    // Nobody holds anything: the message alone is too large, the reader's own bound decides.
    if (!victim) return true;
    std::lock_guard<std::mutex> lock(victim->Lock);
    if (victim->Closed || victim->Broken) continue;
    BreakLocked(victim, fmt::format("Поток логов: читатель {} отключён, не забирает сообщения (в очередях всех "
                                    "читателей {} байт, предел {} байт)",
                                    victim->Handle, QueuedBytes(), FLimits.MaxTotalPending));
    if (victim->Handle == pipe) return false;
  }
}

bool TPipeServer::Write(TPipeHandle pipe, const TPipeMessagePtr& message) {
  if (!message || message->empty()) return false;
  TReaderPtr reader;
  {
    std::lock_guard<std::mutex> lock(FReadersLock);
    auto it = FReaders.find(pipe);
    if (it == FReaders.end()) return false;
    reader = it->second;
  }
  std::vector<TPipeMessagePtr> packets;
  size_t size = message->size();
  if (size < PipeMaxPacket) {
    packets.push_back(message);
  } else {
    size = 0;
    for (TPipeMessage& packet : SplitPipeMessage(*message)) {
      size += packet.size();
      packets.push_back(std::make_shared<const TPipeMessage>(std::move(packet)));
    }
  }
  // Made before our reader's lock: room is made by locking the reader furthest behind.
  if (!MakeRoom(pipe, packets.front(), size)) return false;
  std::lock_guard<std::mutex> lock(reader->Lock);
  if (reader->Closed || reader->Broken) return false;
  if (reader->QueuedBytes + size > FLimits.MaxPending) {
    BreakLocked(reader, fmt::format("Поток логов: читатель {} отключён, не забирает сообщения (в очереди {} байт, "
                                    "предел {} байт)",
                                    reader->Handle, reader->QueuedBytes.load(), FLimits.MaxPending));
    return false;
  }
  const bool wasIdle = reader->Queue.empty();
  for (TPipeMessagePtr& packet : packets) PushLocked(*reader, std::move(packet));
  // A queue that was waiting already goes out when the socket takes more.
  if (wasIdle && !FlushLocked(*reader)) {
    BreakLocked(reader, {});
    return false;
  }
  return true;
}

}  // namespace zorvu
