/*
 * Reads a concentrator's configuration on a thread of its own and builds the counters, groups and
 * channels of the device's TUpiUspd. Start resets the state and launches Execute. Execute connects
 * through one of three transports: the channel's running worker, a private serial port, or a TCP
 * socket. It then steps through info, meter types, counters and channel settings; each step sets
 * the next one, and any failure jumps to stepNone. Exchange wraps every request with retries and
 * CheckPacket. Callbacks reach the owner through an optional dispatcher, which TUpiCallQueue
 * provides by running queued calls on the thread that drains it.
 */
#include "drivers/meters2/upi/UpiCountersReader.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "channels/Channel.h"
#include "channels/ComPort.h"
#include "channels/TCPChannel.h"
#include "drivers/meters2/upi/UpiCatalogue.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "foundation/ByteUtils.h"
#include "foundation/Logs.h"
#include "foundation/TimeUtils.h"
#include "platform/MonotonicClock.h"
#include "platform/SerialPort.h"
#include "platform/Sockets.h"

namespace zorvu {

using namespace upi;

namespace {

// Uses the steady clock, so wall-clock changes do not move the deadlines.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The requests go to the running channel as tasks; its worker owns the line.
class TChannelTransport : public TUpiCountersReader::ITransport {
 public:
  // AStop lets a wait end early once the reader thread is terminated.
  TChannelTransport(IDeviceChannel& AChannel, const void* AConnectionSettings, const TThreadEx* AStop)
      : FChannel(AChannel), FSettings(AConnectionSettings), FStop(AStop) {}
  // Tasks abandoned after a time-out are only taken off the queue and freed here.
  ~TChannelTransport() override {
    for (auto& task : FTasks) FChannel.ReadQueue().Remove(task.get());
  }
  // The channel is already running, so there is nothing to open.
  bool Open() override { return true; }
  TBytes Exchange(const TBytes& ARequest, size_t ALimit) override {
    // Each task is held in FTasks so that its address stays valid while it is queued.
    FTasks.push_back(std::make_unique<TChannelTask>());
    TChannelTask& task = *FTasks.back();
    task.SetSendBuff(ARequest.data(), static_cast<uint32_t>(ARequest.size()));
    task.SetMaxRecSize(static_cast<uint32_t>(ALimit));
    task.SetConnectionSettings(FSettings);
    task.SetRecSize(0);
    task.SetActive(true);
    FChannel.ReadQueue().Add(&task);
    // The worker answers within its time-out once it takes the task; the polling device's
    // own exchange may come first.
    const int64_t deadline = NowMs() + 2 * static_cast<int64_t>(FChannel.Timeout()) + 5000;
    // Polls every 2 ms until the worker finishes, the deadline passes or the reader is stopped.
    while (!task.Finished() && NowMs() < deadline && !FStop->Terminated())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!task.Finished()) {
      // Withdrawn; the task stays alive until the reader ends, in case the worker holds it.
      FChannel.ReadQueue().Remove(&task);
      task.SetActive(false);
      return {};
    }
    TBytes reply = task.GetRecBuff();
    // The finished task is the last one pushed, since withdrawn tasks sit earlier in the vector,
    // so only it is freed here.
    FTasks.pop_back();
    if (reply.size() > ALimit) reply.resize(ALimit);
    return reply;
  }
  void Close() override {}
  // Counts as serial only when the channel reports serial port settings.
  bool Serial() const override { return FChannel.SerialPortSettings() != nullptr; }

 private:
  IDeviceChannel& FChannel;
  const void* FSettings;
  const TThreadEx* FStop;
  std::vector<std::unique_ptr<TChannelTask>> FTasks;
};

class TSerialTransport : public TUpiCountersReader::ITransport {
 public:
  // Assign leaves the port name alone (it belongs to the channel), so it is copied apart.
  explicit TSerialTransport(const TComPortSettings& ASettings) {
    FPort.Settings().Assign(ASettings);
    FPort.SetPortName(ASettings.PortName());
  }
  ~TSerialTransport() override { Close(); }
  // On failure the port's error text is kept for Error().
  bool Open() override {
    if (FPort.OpenPort() && FPort.SetSettings()) return true;
    FError = FPort.LastErrorText();
    return false;
  }
  std::string Error() const override { return FError; }
  TBytes Exchange(const TBytes& ARequest, size_t ALimit) override {
    if (!FPort.Send(ARequest.data(), static_cast<uint32_t>(ARequest.size()))) return {};
    // A pass of Receive ends after one silence of the line's interval; the concentrator may
    // take up to the port's time-out to begin its answer.
    const int64_t deadline = NowMs() + std::max<int32_t>(0, FPort.LastSettings().Timeout());
    // Up to the longest reply the concentrator said it sends.
    TBytes reply(ALimit);
    uint32_t count = 0;
    for (;;) {
      bool ok = false;
      // Each Receive pass returns what arrived before a silence. Empty passes repeat until data
      // come, the port reports a failure, or the port time-out counted from the send passes.
      count = FPort.Receive(static_cast<uint32_t>(ALimit), reply.data(), ok);
      if (count > 0 || !ok || NowMs() >= deadline) break;
    }
    // The buffer shrinks to the bytes actually received, and is empty on time-out.
    reply.resize(count);
    return reply;
  }
  void Close() override { FPort.ClosePort(); }
  bool Serial() const override { return true; }

 private:
  TComPortDriver FPort;
  std::string FError;
};

class TTcpTransport : public TUpiCountersReader::ITransport {
 public:
  // An interval of 0 becomes 1 ms, so each read poll waits at least that long.
  TTcpTransport(std::string AHost, uint16_t APort, uint32_t ATimeout, uint32_t AInterval,
                const TThreadEx* AStop)
      : FHost(std::move(AHost)), FPort(APort), FTimeout(ATimeout), FReadTimeout(AInterval ? AInterval : 1),
        FStop(AStop) {}
  ~TTcpTransport() override { Close(); }
  bool Open() override {
    TSocketAddress address;
    // localhost is replaced by the loopback address before parsing.
    if (!TSocketAddress::Parse(FHost == "localhost" ? "127.0.0.1" : FHost, FPort, address)) return false;
    int result = StartConnect(address, FFd);
    // A connect still in progress gets the time-out plus one second to become writable; the
    // socket's connect result then decides.
    if (result == EINPROGRESS) {
      pollfd p{FFd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(FTimeout + 1000)) != 1) {
        Close();
        return false;
      }
      result = ConnectResult(FFd);
    }
    if (result != 0) Close();
    return FFd >= 0;
  }
  TBytes Exchange(const TBytes& ARequest, size_t ALimit) override {
    TBytes reply;
    if (FFd < 0) return reply;
    // What a late reply left behind must not glue to this one.
    uint8_t scrap[512];
    // Reads without blocking until nothing is left.
    while (::recv(FFd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
    size_t sent = 0;
    while (sent < ARequest.size()) {
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; partial sends loop until every byte
      // is out.
      const ssize_t n = ::send(FFd, ARequest.data() + sent, ARequest.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      // A full buffer or an interrupt waits up to 100 ms for room and then retries; any other
      // failure, or 0 sent, closes the socket and returns nothing.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{FFd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      Close();
      return reply;
    }
    const int64_t deadline = NowMs() + FTimeout;
    // Reading ends at the time-out, on stop, or once ALimit bytes are in.
    while (NowMs() < deadline && !FStop->Terminated() && reply.size() < ALimit) {
      const int64_t left = deadline - NowMs();
      pollfd p{FFd, POLLIN, 0};
      // Each poll waits at most the line interval, so a silence that long after the first bytes
      // ends the reply; before any byte arrives, waiting goes on to the deadline.
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, FReadTimeout)));
      if (ready == 0) {
        if (!reply.empty()) break;  // a pause after the reply began: it is whole
        continue;
      }
      if (ready < 0) break;
      uint8_t buffer[1024];
      // Never asks for more than the room left under ALimit.
      const ssize_t n = ::recv(FFd, buffer, std::min(sizeof buffer, ALimit - reply.size()), 0);
      // A closing peer or a receive error closes the socket; the bytes already read are still
      // returned.
      if (n <= 0) {
        Close();
        break;
      }
      reply.insert(reply.end(), buffer, buffer + n);
    }
    return reply;
  }
  void Close() override { CloseSocket(FFd); }
  bool Serial() const override { return false; }

 private:
  std::string FHost;
  uint16_t FPort;
  uint32_t FTimeout, FReadTimeout;
  const TThreadEx* FStop;
  int FFd = -1;
};

}  // namespace

// ---------------------------------------------------------------- call queue

std::function<void(std::function<void()>)> TUpiCallQueue::Dispatcher() {
  // Runs on the calling thread: it queues the function and blocks until the draining thread has
  // run it, so the function may capture the caller's locals by reference.
  return [this](std::function<void()> AFunction) {
    auto call = std::make_shared<TCall>();
    call->Function = std::move(AFunction);
    std::unique_lock<std::mutex> lock(FLock);
    FCalls.push_back(call);
    // Wakes a DrainUntil that is waiting for calls.
    FChanged.notify_all();
    // The wait releases the lock so that Drain can take the call; Done is set under the same lock.
    FChanged.wait(lock, [&] { return call->Done; });
  };
}

int TUpiCallQueue::Drain() {
  int count = 0;
  for (;;) {
    std::shared_ptr<TCall> call;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FCalls.empty()) return count;
      call = FCalls.front();
      FCalls.pop_front();
    }
    // The call runs outside the lock, so other threads can queue calls while it runs.
    call->Function();
    ++count;
    std::lock_guard<std::mutex> lock(FLock);
    call->Done = true;
    FChanged.notify_all();
  }
}

// Returns true as soon as APredicate holds after a drain, or false once ATimeoutMs has passed;
// queued calls keep running in the meantime.
bool TUpiCallQueue::DrainUntil(const std::function<bool()>& APredicate, int ATimeoutMs) {
  const int64_t deadline = NowMs() + ATimeoutMs;
  for (;;) {
    Drain();
    if (APredicate()) return true;
    if (NowMs() >= deadline) return false;
    std::unique_lock<std::mutex> lock(FLock);
    // Sleeps at most 5 ms and wakes early when a call arrives.
    FChanged.wait_for(lock, std::chrono::milliseconds(5), [&] { return !FCalls.empty(); });
  }
}

// ---------------------------------------------------------------- reader

TUpiCountersReader::TUpiCountersReader(TUPIDevice& ADevice, TDispatcher ADispatcher)
    : TThreadEx(), FDevice(ADevice), FDispatcher(std::move(ADispatcher)) {
  // The first channel's name tags the logged frames; without one, no frames are logged.
  if (IDeviceChannel* channel = FDevice.GetChannel(0)) FChannelName = channel->Name();
}

TUpiCountersReader::~TUpiCountersReader() {
  // Stops the thread and waits for it, so Execute is finished before the members are destroyed.
  Terminate();
  WaitFor();
}

void TUpiCountersReader::Start() {
  FConnected = false;
  FCurrStep = stepInfo;
  FControlCode = NextControlCode();
  FMessageString.clear();
  FDevicesCount = FChannelsCount = FMaxPackectLength = 0;
  // Creates the device's TUpiUspd when missing and empties it, so the read rebuilds it from
  // nothing.
  if (!FDevice.Uspd()) FDevice.SetUspd(std::make_unique<TUpiUspd>());
  FDevice.Uspd()->Clear();
  FStopped.store(false, std::memory_order_release);
  TThreadEx::Start();
}

void TUpiCountersReader::Call(const TOnText& AHandler, const std::string& AText) {
  if (!AHandler) return;
  // With a dispatcher, the captured references rely on the dispatcher finishing the call before it
  // returns, as TUpiCallQueue's does.
  if (FDispatcher)
    FDispatcher([&AHandler, &AText] { AHandler(AText); });
  else
    AHandler(AText);
}

void TUpiCountersReader::Progress(const std::string& AText, bool AShow) {
  // Every message is logged and kept in FMessageString; only with AShow does it also reach the
  // state-change handler.
  FMessageString = AText;
  AddLog(fmt::format("УСПД \"{}\": {}", FDevice.Name(), AText));
  if (AShow) Call(OnReaderStateChange, AText);
}

void TUpiCountersReader::Error(const std::string& AText, bool ACallback) {
  FMessageString = AText;
  AddLog(fmt::format("Ошибка чтения конфигурации УСПД \"{}\": {}", FDevice.Name(), AText));
  if (ACallback) Call(OnError, AText);
}

void TUpiCountersReader::LogFrame(bool ASend, const TBytes& ABytes) {
  if (ABytes.empty() || FChannelName.empty()) return;
  // Channel log record: direction, byte count and hex dump, separated by semicolons.
  AddLogRecord(std::make_shared<TChannelLogRecord>(
      FChannelName, fmt::format("{};{};{}", ASend ? "SEND" : "REC", ABytes.size(), ByteArrayToHexStr(ABytes, false)),
      NowUtc()));
}

void TUpiCountersReader::SleepInterruptible(uint32_t AMs) {
  // Checks for termination every 5 ms while sleeping.
  const int64_t until = NowMs() + AMs;
  while (!Terminated() && NowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void TUpiCountersReader::Connect() {
  IDeviceChannel* channel = FDevice.GetChannel(0);
  const TThreadEx* stop = this;
  FTransport.reset();
  // Order of choice: a channel that is not disconnected is shared through its worker. Otherwise a
  // serial channel's parameters open a private port, then any channel with serial settings, then
  // an Ethernet channel opens its own socket. A channel matching none of these leaves no
  // transport.
  if (channel && channel->ConnectedState() != csDisconnected) {
    FTransport = std::make_unique<TChannelTransport>(*channel, FDevice.GetConnSettings(0), stop);
  } else if (auto* serial = dynamic_cast<TSerialChannel*>(channel)) {
    TComPortSettings settings;
    settings.SetPortName(serial->PortName());
    settings.SetBaudRate(static_cast<int32_t>(serial->BaudRate()));
    settings.SetParity(serial->Parity());
    settings.SetByteSize(serial->ByteSize());
    settings.SetStopBits(serial->StopBits());
    settings.SetTimeout(static_cast<int32_t>(serial->Timeout()));
    settings.SetInterval(static_cast<int32_t>(serial->Interval()));
    settings.SetRTSMode(serial->RTSMode());
    settings.SetDTRMode(serial->DTRMode());
    settings.SetCTSEnable(serial->CTSEnable());
    settings.SetDSREnable(serial->DSREnable());
    FTransport = std::make_unique<TSerialTransport>(settings);
  } else if (channel && channel->SerialPortSettings()) {
    FTransport = std::make_unique<TSerialTransport>(*channel->SerialPortSettings());
  } else if (auto* tcp = dynamic_cast<TEthernetChannel*>(channel)) {
    FTransport = std::make_unique<TTcpTransport>(tcp->Host(), tcp->Port(), tcp->Timeout(), tcp->Interval(), stop);
  }
  if (FTransport && FTransport->Open()) {
    FConnected = true;
    return;
  }
  // A serial failure stops the reader at once with the port's error text. Other failures report
  // through OnError, set stepNone so that Execute ends, and wait TryDelay, at least 100 ms.
  const bool serial = FTransport && FTransport->Serial();
  if (serial && !FTransport->Error().empty()) Progress(FTransport->Error(), false);
  FTransport.reset();
  if (serial || !channel) {
    Error("Нет связи с устройством", false);
    Terminate();
    return;
  }
  const std::string text = fmt::format("Ошибка чтения конфигурации устройства \"{}\": Нет связи с устройством",
                                       FDevice.Name());
  AddLog(text);
  Call(OnError, text);
  FCurrStep = stepNone;
  SleepInterruptible(std::max<uint32_t>(FDevice.TryDelay(), 100));
}

bool TUpiCountersReader::Exchange(uint16_t AFunction, const TBytes& APayload, TBytes& AReply) {
  AReply.clear();
  if (!FTransport) return false;
  const uint8_t address = FDevice.ID();
  // The request is built once, so every retry carries the same control code that CheckPacket
  // expects.
  const TBytes request = MakeRequest(address, AFunction, APayload, FControlCode, false);
  // Before the info step FMaxPackectLength is 0, so the limit is the 98-byte info reply; the
  // device's MaxReceiveSize caps it when set.
  size_t limit = std::max<size_t>(FMaxPackectLength, UspdInfoLength);
  if (FDevice.MaxReceiveSize() > 0) limit = std::min<size_t>(limit, FDevice.MaxReceiveSize());
  // TryCount counts repeats, so 2 means three attempts.
  const uint32_t tries = FDevice.TryCount() + 1;
  for (uint32_t t = 0; t < tries && !Terminated(); ++t) {
    LogFrame(true, request);
    TBytes reply = FTransport->Exchange(request, limit);
    LogFrame(false, reply);
    if (!reply.empty()) {
      const TResponse check = CheckPacket(reply, address, AFunction, FControlCode);
      // Only a reply that passes the check with quality 192 is taken; each failed try's text goes
      // to the log.
      if (!check.Failed && check.Quality == 192) {
        AReply = std::move(reply);
        return true;
      }
      Progress(check.Text, false);
    }
    // Only non-serial transports wait TryDelay between tries, and never after the last one.
    if (!FTransport->Serial() && t + 1 < tries) SleepInterruptible(FDevice.TryDelay());
  }
  return false;
}

void TUpiCountersReader::Execute() {
  // FStopped stays false while running and is set true only after the cleanup below.
  FStopped.store(false, std::memory_order_release);
  Progress("Запуск процедуры чтения конфигурации", false);
  try {
    while (!Terminated()) {
      if (!FConnected) {
        // Being unconnected at stepNone means a connect already failed, so the loop ends.
        if (FCurrStep == stepNone) break;
        Connect();
        continue;
      }
      switch (FCurrStep) {
        case stepInfo: ReadInfo(); break;
        case stepTypesList: ReadTypesList(); break;
        case stepCounters: ReadCounters(); break;
        case stepChannels: ReadChannels(); break;
        // Reaching stepNone while connected ends the loop after the last step.
        case stepNone: Terminate(); break;
      }
    }
  } catch (const std::exception& e) {
    Error(fmt::format("Ошибка при чтении конфигурации: {}", e.what()), false);
    // An exception can leave a partly built configuration, so it is cleared.
    if (FDevice.Uspd()) FDevice.Uspd()->Clear();
  }
  if (FTransport) FTransport->Close();
  FTransport.reset();
  FConnected = false;
  FStopped.store(true, std::memory_order_release);
  Progress("Процедура чтения конфигурации завершена", false);
}

void TUpiCountersReader::ReadInfo() {
  Progress("Чтение информации об УСПД", true);
  TBytes reply;
  // The info request has no payload, and any failure ends the read.
  if (!Exchange(fnInfo, {}, reply)) {
    FCurrStep = stepNone;
    return;
  }
  const std::optional<TUspdInfo> info = DecodeUspdInfo(reply);
  if (!info) {
    Error(fmt::format("Получено {}, ожидается {} байт", reply.size(), UspdInfoLength), false);
    FCurrStep = stepNone;
    return;
  }
  // These sizes drive the later steps: the counts bound the loops, the max reply sets the batch
  // sizes and the receive limit, and the tariffs set how many channel copies are made.
  FDevicesCount = info->Devices;
  Progress(fmt::format("Количество устройств: {}", FDevicesCount), false);
  FMaxDevicesCount = info->MaxDevices;
  FMaxPackectLength = info->MaxReply;
  FChannelsCount = info->Channels;
  FMaxTarrifs = info->Tariffs;
  FDevice.Uspd()->ObjectName = info->Object;
  FDevice.Uspd()->Serial = info->Serial;
  FCurrStep = stepTypesList;
}

void TUpiCountersReader::ReadTypesList() {
  if (FDevicesCount == 0) {
    FCurrStep = stepNone;
    return;
  }
  Progress("Получение списка типов счетчиков", true);
  // Records per request: as many as fit the max reply, at most 50. A 256-byte max reply gives (256
  // - 16) / 18 = 13. Types are read up to the maximum device count, not the configured one.
  const auto batch = static_cast<uint16_t>(std::min<size_t>(RecordsFit(FMaxPackectLength, TypeRecordLength), 50));
  uint16_t done = 0;
  // A max reply too small for one record makes the batch 0 and skips the step.
  while (batch > 0 && done < FMaxDevicesCount && !Terminated()) {
    const auto count = static_cast<uint16_t>(std::min<int>(batch, FMaxDevicesCount - done));
    TBytes reply;
    // Ranges are 1-based, so the first batch starts at item 1.
    if (!Exchange(fnTypes, RangePayload(static_cast<uint16_t>(done + 1), count), reply)) {
      FCurrStep = stepNone;
      return;
    }
    const auto records = DecodeTypes(reply);
    for (const TTypeRecord& r : records) FDevice.Uspd()->DeviseTypes().emplace(r.Id, r.Name);
    done = static_cast<uint16_t>(done + count);
    Progress(fmt::format("Получение списка типов счетчиков, прочитано {} из {}", done, FMaxDevicesCount), true);
    // A reply with no records ends the list early.
    if (records.empty()) break;
  }
  FCurrStep = stepCounters;
}

void TUpiCountersReader::ReadCounters() {
  if (FDevicesCount == 0) {
    FCurrStep = stepNone;
    return;
  }
  Progress("Чтение настроек счетчиков", true);
  // At most 20 counters per request; a 256-byte max reply fits (256 - 16) / 64 = 3.
  const auto batch = static_cast<uint16_t>(std::min<size_t>(RecordsFit(FMaxPackectLength, CounterRecordLength), 20));
  uint16_t done = 0;
  TUpiUspd& uspd = *FDevice.Uspd();
  while (batch > 0 && done < FDevicesCount && !Terminated()) {
    const auto count = static_cast<uint16_t>(std::min<int>(batch, FDevicesCount - done));
    TBytes reply;
    if (!Exchange(fnCounters, RangePayload(static_cast<uint16_t>(done + 1), count), reply)) {
      FCurrStep = stepNone;
      return;
    }
    const auto records = DecodeCounters(reply);
    for (const TCounterRecord& r : records) {
      auto type = uspd.DeviseTypes().find(r.Type);
      // A counter whose type id was not in the type list is skipped with a message.
      if (type == uspd.DeviseTypes().end()) {
        Progress(fmt::format("Неизвестный тип счетчика, Id={}", r.Type), true);
        continue;
      }
      auto counter = std::make_unique<TUpiCounterUnit>();
      counter->SetName(type->second);
      counter->Serial = r.Serial;
      counter->Number = r.Number;
      counter->NetNum = r.NetNum;
      counter->ChannelsCount = r.Channels;
      TUpiGroup* group = counter->AddGroup(CurrentGroupName);
      // Each set mask bit k becomes a current-value channel numbered k + 1, so a mask of 0x5 gives
      // parameters 1 and 3.
      for (unsigned k = 0; k < 64; ++k) {
        if (!(r.Mask & (uint64_t{1} << k))) continue;
        auto channel = std::make_unique<TUpiChannel>(group);
        channel->SetName(CurrentParamName(k + 1));
        channel->Number = static_cast<uint16_t>(k + 1);
        channel->Command = fnCurrent;
        channel->CurrentValues = true;
        channel->DeviceNumber = r.Number;
        group->AddChannel(std::move(channel));
      }
      Progress(fmt::format("Добавление счетчика {}({})", type->second, r.Number), true);
      uspd.AddCounter(std::move(counter));
    }
    done = static_cast<uint16_t>(done + count);
    Progress(fmt::format("Чтение настроек счетчиков, прочитано {} из {}", done, FDevicesCount), true);
    // A reply without room for one full record ends the step.
    if (reply.size() < MinReplyLength + CounterRecordLength) break;
  }
  FCurrStep = stepChannels;
}

void TUpiCountersReader::ReadChannels() {
  // With no channels there is nothing left to read, and the reader finishes.
  if (FChannelsCount == 0) {
    FCurrStep = stepNone;
    return;
  }
  Progress("Чтение настроек каналов", true);
  const auto batch = static_cast<uint16_t>(std::min<size_t>(RecordsFit(FMaxPackectLength, ChannelRecordLength), 20));
  uint16_t done = 0;
  TUpiUspd& uspd = *FDevice.Uspd();
  while (batch > 0 && done < FChannelsCount && !Terminated()) {
    const auto count = static_cast<uint16_t>(std::min<int>(batch, FChannelsCount - done));
    TBytes reply;
    if (!Exchange(fnChannels, RangePayload(static_cast<uint16_t>(done + 1), count), reply)) {
      FCurrStep = stepNone;
      return;
    }
    const auto records = DecodeChannels(reply);
    for (const TChannelRecord& r : records) {
      // A record whose meter number matches no counter read earlier is skipped.
      auto it = uspd.Counters().find(r.Meter);
      if (it == uspd.Counters().end()) continue;
      TUpiCounterUnit& counter = *it->second;
      // Every channel record adds channels to each of the seven counter groups, creating a group
      // on first use.
      for (const TCounterGroupRow& row : CounterGroups) {
        TUpiGroup* group = counter.FindGroup(row.Name);
        if (!group) group = counter.AddGroup(row.Name);
        // One channel per tariff plus the total at tariff 0: with 4 tariffs that is 5 per group
        // and 35 per record.
        for (unsigned tariff = 0; tariff <= FMaxTarrifs; ++tariff) {
          auto channel = std::make_unique<TUpiChannel>(group);
          channel->SetName(tariff == 0 ? r.Name + " (сумма)" : fmt::format("{} ({})", r.Name, tariff));
          channel->Number = r.Channel;
          channel->DeviceNumber = counter.Number;
          channel->Command = row.Command;
          channel->ParamIndex = row.ParamIndex;
          channel->Tariff = static_cast<uint8_t>(tariff);
          group->AddChannel(std::move(channel));
        }
      }
    }
    done = static_cast<uint16_t>(done + count);
    Progress(fmt::format("Чтение настроек каналов, прочитано {} из {}", done, FChannelsCount), true);
    if (records.empty()) break;
  }
  // This is the last step; Execute then terminates.
  FCurrStep = stepNone;
}

}  // namespace zorvu
