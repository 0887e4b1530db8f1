/*
 * Fetches the device's map once per Start. Execute runs Connect, which picks a serial line, a TCP
 * socket or FTP. It then reads the text as one FTP download or record by record over Modbus, and
 * hands the text to SaveXParams. A connection failure calls Terminate, so a run makes at most one
 * connection attempt and one read. Other threads read the progress through FPosCriticalSection and
 * the finished and success flags through atomics. They reach the port and FTP client through
 * FLinkLock, which is how Stop cancels a blocking call.
 */
#include "drivers/abak/AbakXparamsLoader.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "channels/Channel.h"
#include "channels/ComPort.h"
#include "channels/TCPChannel.h"
#include "drivers/abak/AbakDevice.h"
#include "drivers/abak/XParamsList.h"
#include "foundation/AuxilFunctions.h"
#include "foundation/Logs.h"
#include "platform/FtpClient.h"
#include "platform/MonotonicClock.h"
#include "platform/SerialPort.h"
#include "platform/Sockets.h"

namespace zorvu {

namespace fs = std::filesystem;

namespace {

// The longest a wait goes without looking whether the thread is asked to end.
constexpr int kSliceMs = 50;

// Signed, so a deadline minus the current time can go negative.
int64_t LoaderNowMs() { return static_cast<int64_t>(MonotonicMs()); }

const char* const kBuildError = "Ошибка при расшифровки файла базы параметров из ИВК Абак+: ";

}  // namespace

TAbakXparamsLoader::TAbakXparamsLoader() = default;

TAbakXparamsLoader::~TAbakXparamsLoader() { Stop(); }

void TAbakXparamsLoader::Start() {
  // The flags are cleared before the thread runs, so Finished does not report an earlier run.
  FConnected = false;
  FFinished.store(false, std::memory_order_release);
  TThreadEx::Start();
}

void TAbakXparamsLoader::Stop() {
  // Terminate comes first so every loop's Terminated check stops it. The port and FTP client are
  // then cancelled, since they may sit in a blocking call. Pause is woken through FWake. Socket
  // waits run in kSliceMs slices and notice Terminated on their own.
  Terminate();
  {
    std::lock_guard<std::mutex> lock(FLinkLock);
    if (FComDriver) FComDriver->Cancel();
    if (FTP) FTP->Cancel();
  }
  FWake.SetEvent();
  WaitFor();
}

int TAbakXparamsLoader::Position() const {
  std::lock_guard<std::mutex> lock(FPosCriticalSection);
  return FPosition;
}

int TAbakXparamsLoader::MaxPosition() const {
  std::lock_guard<std::mutex> lock(FPosCriticalSection);
  return FMaxPosition;
}

void TAbakXparamsLoader::SetProgress(int APosition, int AMax) {
  std::lock_guard<std::mutex> lock(FPosCriticalSection);
  FPosition = APosition;
  FMaxPosition = AMax;
}

void TAbakXparamsLoader::Pause(uint32_t AMs) {
  // Once Terminated is set the wait is skipped; FWake set by Stop ends a running wait early.
  if (!Terminated()) FWake.WaitFor(AMs);
}

bool TAbakXparamsLoader::UsesRtu() const { return FDevice && FDevice->GetRTUOverIP(0); }

std::string TAbakXparamsLoader::DeviceName() const { return FDevice ? FDevice->Name() : std::string(); }

// ---------------------------------------------------------------- thread body

void TAbakXparamsLoader::Execute() {
  FSuccess.store(false, std::memory_order_release);
  try {
    while (!Terminated()) {
      Connect();
      // Not connected means Connect called Terminate, so the loop check ends the run.
      if (!FConnected) continue;
      std::string text;
      const bool read = FTP ? ReadFileFromFTP(ABAK_FTP_MAP_FILE, text) : ReadXParamsByModbus(text);
      if (read && SaveXParams(text)) FSuccess.store(true, std::memory_order_release);
      // One read per run, whether it succeeded or not; exceptions are logged and still reach
      // Disconnect and FFinished.
      break;
    }
  } catch (const std::exception& e) {
    AddLog(std::string(kBuildError) + e.what());
  }
  Disconnect();
  FFinished.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------- connection

void TAbakXparamsLoader::Connect() {
  if (FConnected) return;
  if (!FChannel || !FDevice) {
    AddLog(fmt::format("Ошибка чтения конфигурации устройства \"{}\": Нет связи с устройством", DeviceName()));
    Terminate();
    return;
  }
  FTimeout = FChannel->Timeout();
  // At least 1 ms; it is both the quiet gap that ends a TCP reply and the FTP read timeout.
  FInterval = std::max<uint32_t>(1, FChannel->Interval());
  // A serial channel uses the line. Otherwise TCP records are used when FTP is off or the device
  // uses RTU over IP, and FTP in the remaining case.
  if (dynamic_cast<TSerialChannel*>(FChannel))
    ConnectSerial();
  else if (!FEnableFTP || UsesRtu())
    ConnectTcp();
  else
    ConnectFtp();
}

void TAbakXparamsLoader::ConnectSerial() {
  auto* channel = static_cast<TSerialChannel*>(FChannel);
  auto port = std::make_unique<TComPortDriver>();
  port->SetPortName(channel->PortName());
  port->SetBaudRate(static_cast<int32_t>(channel->BaudRate()));
  port->SetParity(channel->Parity());
  port->SetByteSize(channel->ByteSize());
  port->SetStopBits(channel->StopBits());
  port->SetTimeout(static_cast<int32_t>(FTimeout));
  port->SetInterval(static_cast<int32_t>(FInterval));
  port->SetRTSMode(channel->RTSMode());
  port->SetDTRMode(channel->DTRMode());
  port->SetCTSEnable(channel->CTSEnable());
  port->SetDSREnable(channel->DSREnable());
  // Connected only when opening and applying the settings both succeed. The port is moved under
  // FLinkLock so Stop can reach it.
  FConnected = port->OpenPort() && port->SetSettings();
  if (FConnected) {
    std::lock_guard<std::mutex> lock(FLinkLock);
    FComDriver = std::move(port);
    FSerial = true;
    // A Stop that came before the port was reachable.
    if (Terminated()) FComDriver->Cancel();
    return;
  }
  AddLog(fmt::format("Ошибка чтения конфигурации устройства \"{}\": Нет связи с устройством", DeviceName()));
  Terminate();
}

void TAbakXparamsLoader::ConnectTcp() {
  auto* channel = dynamic_cast<TEthernetChannel*>(FChannel);
  TSocketAddress address;
  bool ok = false;
  if (channel) {
    const std::string numeric = ResolveHostAddress(channel->Host(), !channel->IPv4());
    // The host is resolved to a numeric address (IPv6 unless the channel is IPv4); an empty result
    // or a failed parse leaves ok false.
    ok = !numeric.empty() && TSocketAddress::Parse(numeric, channel->Port(), address);
  }
  int fd = -1;
  if (ok) {
    int result = StartConnect(address, fd);
    // A non-blocking connect waits at most FTimeout + 1000 ms, polling for writability in slices
    // of up to 50 ms and rechecking Terminated. Any result other than EINPROGRESS ends the wait,
    // and only 0 counts as connected.
    const int64_t deadline = LoaderNowMs() + FTimeout + 1000;
    while (result == EINPROGRESS && !Terminated()) {
      const int64_t left = deadline - LoaderNowMs();
      if (left <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kSliceMs))) == 1) result = ConnectResult(fd);
    }
    ok = result == 0;
    if (!ok) CloseSocket(fd);
  }
  if (ok) {
    FSocket = fd;
    FConnected = true;
    return;
  }
  // No log when the failure came from Stop.
  if (!Terminated())
    AddLog(fmt::format("Ошибка чтения конфигурации устройства \"{}\": Нет связи с устройством", DeviceName()));
  Terminate();
}

void TAbakXparamsLoader::ConnectFtp() {
  auto* channel = dynamic_cast<TEthernetChannel*>(FChannel);
  TFtpSettings settings;
  if (channel) {
    settings.Host = channel->Host();
    settings.IPv6 = !channel->IPv4();
  }
  settings.Port = FFtpPort;
  settings.User = FDevice->FtpUser();
  settings.Password = FDevice->FtpPassword();
  // Connect and transfer waits get a second more than the channel timeout; MaxSize caps the
  // download at MAX_XPARAMS_SIZE.
  settings.ConnectTimeoutMs = FTimeout + 1000;
  settings.TransferTimeoutMs = FTimeout + 1000;
  settings.ReadTimeoutMs = FInterval;
  settings.MaxSize = MAX_XPARAMS_SIZE;
  {
    std::lock_guard<std::mutex> lock(FLinkLock);
    // The client is created under the lock before Connect, so Stop can cancel a connect still in
    // progress.
    FTP = std::make_unique<TFtpClient>();
    if (Terminated()) FTP->Cancel();
  }
  std::string error;
  FConnected = FTP->Connect(settings, error);
  if (FConnected) return;
  AddLog("Не удалось установить связь по FTP - " + error);
  Terminate();
}

void TAbakXparamsLoader::Disconnect() {
  // Under the lock, so Stop never cancels a port or client being freed here.
  std::lock_guard<std::mutex> lock(FLinkLock);
  if (FComDriver) FComDriver->ClosePort();
  FComDriver.reset();
  if (FTP) FTP->Disconnect();
  FTP.reset();
  CloseSocket(FSocket);
  FSerial = false;
  FConnected = false;
}

// ---------------------------------------------------------------- FTP

bool TAbakXparamsLoader::ReadFileFromFTP(const std::string& AFile, std::string& AText) {
  std::string error;
  if (FTP->Download(AFile, AText, error)) return true;
  AddLog(fmt::format("Ошибка чтения файла \"{}\" из ИВК АБАК - {}", AFile, error));
  return false;
}

// ---------------------------------------------------------------- Modbus records

bool TAbakXparamsLoader::ReadXParamsByModbus(std::string& AText) {
  AddLog("Чтение XParams по Modbus");
  std::string text;
  int maxPosition = 0;
  // Record 0 gives the page count; text records 1 … count + 1 follow. With count 2, records 0 to 3
  // are read and the text of 1, 2 and 3 is joined. Any record that fails aborts the whole read.
  for (uint32_t i = 0; i <= 0xFFFF && !Terminated(); ++i) {
    TAbakBytes body;
    if (!SendReceive(static_cast<uint16_t>(i), body)) return false;
    if (i == 0) {
      uint16_t count = 0;
      if (!AbakRecordPageCount(body, count)) {
        AddLog("Чтение XParams по Modbus: в записи 0 нет числа страниц");
        return false;
      }
      // Records 1 … count + 1 hold the text; more than a map can be is refused at once.
      if ((size_t(count) + 1) * ABAK_RECORD_TEXT_MAX > MAX_XPARAMS_SIZE) {
        AddLog(fmt::format("Чтение XParams по Modbus: {} страниц больше предела базы параметров ({} байт)", count,
                           MAX_XPARAMS_SIZE));
        return false;
      }
      maxPosition = count;
      SetProgress(0, maxPosition);
    } else {
      text += AbakRecordText(body);
    }
    // Stays false for record 0, since count is never negative; true once the last text record is
    // appended.
    if (static_cast<int>(i) > maxPosition) {
      AText = std::move(text);
      return true;
    }
    SetProgress(static_cast<int>(i) + 1, maxPosition);
  }
  return false;
}

bool TAbakXparamsLoader::SendReceive(uint16_t ARecord, TAbakBytes& ABody) {
  return FSerial ? SendReceiveSerial(ARecord, ABody) : SendReceiveTcp(ARecord, ABody);
}

bool TAbakXparamsLoader::SendReceiveSerial(uint16_t ARecord, TAbakBytes& ABody) {
  const TAbakBytes frame = AbakRecordRtuFrame(FDevice->ID(), ARecord);
  // TryCount retries plus the first attempt. An attempt with no bytes goes straight to the next
  // one; a bad reply is logged and followed by TryDelay.
  const uint32_t attempts = FDevice->TryCount() + 1;
  bool anyByte = false;
  for (uint32_t attempt = 0; attempt < attempts && !Terminated(); ++attempt) {
    // One reply of at most 255 bytes; the rest of a longer one is flushed before the next request
    // and what came fails its CRC.
    uint8_t reply[ABAK_RECORD_REPLY_SIZE + 8];
    const uint32_t count = FComDriver->SendReceive(frame.data(), static_cast<uint32_t>(frame.size()), reply);
    if (count == 0) continue;
    anyByte = true;
    std::string error;
    if (UnwrapAbakRecordRtu(reply, count, ABody, error)) return true;
    AddLog(fmt::format("Чтение XParams по Modbus, запись {}: {}", ARecord, error));
    Pause(FDevice->TryDelay());
  }
  // Logged only when no attempt got a single byte and no Stop came.
  if (!anyByte && !Terminated()) AddLog("TModbusArchiveRTU.SendRecieve Обрыв связи с устройством");
  return false;
}

bool TAbakXparamsLoader::SendReceiveTcp(uint16_t ARecord, TAbakBytes& ABody) {
  const uint32_t attempts = FDevice->TryCount() + 1;
  for (uint32_t attempt = 0; attempt < attempts && !Terminated(); ++attempt) {
    TAbakBytes frame;
    uint16_t id = 0;
    if (UsesRtu()) {
      // RTU over IP sends the CRC frame, and id stays 0 unused.
      frame = AbakRecordRtuFrame(FDevice->ID(), ARecord);
    } else {
      // A new identifier for each attempt, so a late reply to an earlier attempt fails the
      // identifier check.
      FTCPID = NextAbakTransactionId(FTCPID);
      id = FTCPID;
      frame = AbakRecordMbapFrame(FDevice->ID(), ARecord, id);
    }
    // What a late reply left behind must not glue to this one.
    uint8_t scrap[512];
    while (FSocket >= 0 && ::recv(FSocket, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
    size_t sent = 0;
    // Partial sends continue from where they stopped. EAGAIN or EINTR waits up to 50 ms for
    // writability; any other error, or 0, stops sending. MSG_NOSIGNAL keeps a closed peer from
    // raising SIGPIPE.
    while (FSocket >= 0 && sent < frame.size()) {
      const ssize_t n = ::send(FSocket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{FSocket, POLLOUT, 0};
        ::poll(&p, 1, kSliceMs);
        if (Terminated()) return false;
      } else {
        break;
      }
    }
    // A short send closes the socket and gives up on every remaining attempt.
    if (sent < frame.size()) {
      AddLog("Обрыв связи с устройством");
      CloseSocket(FSocket);
      return false;
    }
    std::string reply;
    bool tooLong = false;
    const bool open = ReadTcpReply(reply, tooLong);
    std::string error;
    const auto* data = reinterpret_cast<const uint8_t*>(reply.data());
    // An empty reply means the time ran out; it logs nothing and leads to another attempt after
    // the pause.
    if (tooLong)
      error = fmt::format("ответ длиннее {} байт", ABAK_TCP_BUFFER_SIZE);
    else if (!reply.empty() && (UsesRtu() ? UnwrapAbakRecordRtu(data, reply.size(), ABody, error)
                                          : UnwrapAbakRecordMbap(data, reply.size(), id, ABody, error)))
      return true;
    if (!error.empty()) AddLog(fmt::format("Чтение XParams по Modbus, запись {}: {}", ARecord, error));
    // A closed connection ends the attempts even when the reply was bad.
    if (!open) {
      AddLog("Обрыв связи с устройством");
      return false;
    }
    Pause(FDevice->TryDelay());
  }
  return false;
}

bool TAbakXparamsLoader::ReadTcpReply(std::string& AReply, bool& ATooLong) {
  AReply.clear();
  ATooLong = false;
  // A reply ends at the overall deadline, at the first FInterval without data after some data, or
  // on overflow. With FTimeout 1000 and FInterval 20, data at 100 and 110 ms and nothing after, it
  // ends at 130 ms.
  const int64_t deadline = LoaderNowMs() + FTimeout;
  int64_t lastData = 0;
  while (!Terminated()) {
    const int64_t now = LoaderNowMs();
    if (now >= deadline) break;
    // The first quiet interval after some data ends the reply.
    if (!AReply.empty() && now - lastData >= FInterval) break;
    // Waits until the next of the deadline, 50 ms or the end of the quiet gap, and at least 1 ms.
    int64_t wait = std::min<int64_t>(deadline - now, kSliceMs);
    if (!AReply.empty()) wait = std::min<int64_t>(wait, lastData + FInterval - now);
    pollfd p{FSocket, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(wait, 1)));
    // A timeout or interrupted poll just loops back to the checks.
    if (ready <= 0) continue;
    // One byte past the buffer tells an over-long reply.
    char buffer[ABAK_TCP_BUFFER_SIZE + 1];
    // The total is capped at one byte past the buffer, so the reply never grows beyond that.
    const size_t room = ABAK_TCP_BUFFER_SIZE + 1 - AReply.size();
    const ssize_t n = ::recv(FSocket, buffer, room, 0);
    // End of stream or an error closes the socket; this is the only false return. A timeout still
    // returns true, possibly with an empty reply.
    if (n <= 0) {
      CloseSocket(FSocket);
      return false;
    }
    AReply.append(buffer, static_cast<size_t>(n));
    AddLog(fmt::format("self.FTCPClient.IOHandler.ReadBytes: {}", n));
    lastData = LoaderNowMs();
    if (AReply.size() > ABAK_TCP_BUFFER_SIZE) {
      ATooLong = true;
      break;
    }
  }
  return true;
}

// ---------------------------------------------------------------- saving

bool TAbakXparamsLoader::SaveXParams(const std::string& AText) {
  std::string error;
  std::unique_ptr<TXParams> params = ParseXParamsText(AText, &error);
  if (!params) {
    AddLog(kBuildError + error);
    return false;
  }
  // Version 0 is refused because the file name is made from the version.
  if (params->Version() == 0) {
    AddLog(std::string(kBuildError) + "нет номера версии");
    return false;
  }
  const std::string folder = GetXParamsFolder();
  const std::string file = XParamsFileName(folder, params->Version());
  // Written next to the final file, so the rename stays in one folder.
  const std::string partial = file + ".part";
  std::error_code ec;
  fs::create_directories(folder, ec);
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(AText.data(), static_cast<std::streamsize>(AText.size()));
    out.close();
    // Checked after close, so a failed write or a failed flush on close both count.
    if (!out) {
      fs::remove(partial, ec);
      AddLog(std::string(kBuildError) + "не удалось записать файл " + file);
      return false;
    }
  }
  // Whole or not at all: the driver may read the folder meanwhile.
  fs::rename(partial, file, ec);
  if (ec) {
    fs::remove(partial, ec);
    AddLog(std::string(kBuildError) + "не удалось записать файл " + file);
    return false;
  }
  // The list is refreshed only once the file is in place.
  RefreshXParamsList(true);
  return true;
}

}  // namespace zorvu
