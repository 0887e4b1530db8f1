/*
 * Runs a serial channel on a worker thread of its own. TChannelThread calls the owner's
 * ProcessQueue on that thread. TSerialChannel keeps the line settings in the channel's settings,
 * read and written under the settings lock, and copies them into the FComPort driver whenever it
 * opens the port or the settings change. Each pass of the loop either writes the head task's
 * request or reads its reply, and FSending tells which one is due. Start resets the driver's
 * cancel flag and creates the thread; Stop cancels any wait on the line before it joins the
 * thread.
 */
#include "channels/ComPort.h"

#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "model/ConfigTree.h"

namespace zorvu {

// ---- TChannelThread ----------------------------------------------------------------------

TChannelThread::TChannelThread(TChannel& owner) : TThreadEx(owner.Name()), FOwner(owner) {}

// Stopping the thread here means the worker is joined before this object, and its reference to the
// owner, go away.
TChannelThread::~TChannelThread() { StopThread(); }

// The order matters: Terminate comes first so that a loop woken by the event sees it must end
// instead of sleeping again, and WaitFor then joins the thread.
void TChannelThread::StopThread() {
  Terminate();
  FWake.SetEvent();
  WaitFor();
}

void TChannelThread::Execute() {
  TThreadEx::Execute();
  FOwner.ProcessQueue();
}

// ---- TSerialChannel ----------------------------------------------------------------------

TSerialChannel::TSerialChannel() : TChannel(ctSerial) {
  // The defaults below go into the config settings, which InitSettings prepares; the cast relies
  // on CreateSettings making a TSerialSettings.
  InitSettings();
  auto& s = static_cast<TSerialSettings&>(ConfigSettings());
  s.Line().SetPortName("COM1");
  s.Line().SetBaudRate(9600);
  s.Line().SetParity(0);
  s.Line().SetByteSize(8);
  s.Line().SetStopBits(0);
  s.SetTimeout(1000);
  // With Interval 4, a reply is taken as complete once the line has been silent for 4 ms.
  s.SetInterval(4);
  s.SetDelay(0);
}

TSerialChannel::~TSerialChannel() { Stop(); }

std::unique_ptr<TChannelSettings> TSerialChannel::CreateSettings() const {
  return std::make_unique<TSerialSettings>();
}

std::unique_ptr<TUniqueObject> TSerialChannel::CreateInstance() const { return std::make_unique<TSerialChannel>(); }

// Generates a getter and setter pair for each line field, routed through ReadSettings and
// WriteSettings so they run under the settings lock; the getter casts the line's value to Type.
#define ZORVU_SERIAL_ACCESSOR(Type, Name)                                                     \
  Type TSerialChannel::Name() const {                                                         \
    return ReadSettings(                                                                      \
        [](TChannelSettings& s) { return static_cast<Type>(static_cast<TSerialSettings&>(s).Line().Name()); }); \
  }                                                                                           \
  void TSerialChannel::Set##Name(Type value) {                                                \
    WriteSettings([&](TChannelSettings& s) { static_cast<TSerialSettings&>(s).Line().Set##Name(value); }); \
  }

// Written out by hand because the setter takes the string by const reference, unlike the macro's
// by-value parameter.
std::string TSerialChannel::PortName() const {
  return ReadSettings([](TChannelSettings& s) { return static_cast<TSerialSettings&>(s).Line().PortName(); });
}
void TSerialChannel::SetPortName(const std::string& value) {
  WriteSettings([&](TChannelSettings& s) { static_cast<TSerialSettings&>(s).Line().SetPortName(value); });
}
ZORVU_SERIAL_ACCESSOR(uint32_t, BaudRate)
ZORVU_SERIAL_ACCESSOR(uint8_t, ByteSize)
ZORVU_SERIAL_ACCESSOR(uint8_t, Parity)
ZORVU_SERIAL_ACCESSOR(uint8_t, StopBits)
ZORVU_SERIAL_ACCESSOR(uint8_t, RTSMode)
ZORVU_SERIAL_ACCESSOR(uint8_t, DTRMode)
ZORVU_SERIAL_ACCESSOR(bool, CTSEnable)
ZORVU_SERIAL_ACCESSOR(bool, DSREnable)
#undef ZORVU_SERIAL_ACCESSOR

bool TSerialChannel::CopySerialLineSettings(TComPortSettings& ATo) const {
  // The lambda's result is discarded, so the method returns true in every case.
  ReadSettings([&](TChannelSettings& s) {
    ATo.Assign(static_cast<TSerialSettings&>(s).Line());
    // The line keeps no time-outs of its own: they are the channel's, as the port gets them.
    ATo.SetTimeout(static_cast<int32_t>(s.Timeout()));
    ATo.SetInterval(static_cast<int32_t>(s.Interval()));
    return true;
  });
  return true;
}

void TSerialChannel::Assign(const TUniqueObject& source) {
  // The base part is copied for any source. The nine line fields below are copied only when the
  // source is also a serial channel.
  TChannel::Assign(source);
  const auto* s = dynamic_cast<const TSerialChannel*>(&source);
  if (!s) return;
  SetPortName(s->PortName());
  SetBaudRate(s->BaudRate());
  SetByteSize(s->ByteSize());
  SetParity(s->Parity());
  SetStopBits(s->StopBits());
  SetRTSMode(s->RTSMode());
  SetDTRMode(s->DTRMode());
  SetCTSEnable(s->CTSEnable());
  SetDSREnable(s->DSREnable());
}

std::string TSerialChannel::GetShortDescription() const { return fmt::format("{} ({})", Name(), PortName()); }

std::string TSerialChannel::GetAddress() const { return PortName(); }

void TSerialChannel::LoadSettings(TXmlNode node) {
  SetPortName(GetXmlAttribute(node, "port", "COM1"));
  SetBaudRate(GetXmlAttribute<uint32_t>(node, "baud", 9600));
  int64_t byteSize = GetXmlAttribute<int64_t>(node, "byte", 8);
  // The value is read as int64_t so that it cannot wrap before the range check. Anything outside
  // 7..8 becomes 8: 5 gives 8, and 7 stays 7.
  SetByteSize(byteSize < 7 || byteSize > 8 ? 8 : static_cast<uint8_t>(byteSize));
  SetParity(GetXmlAttribute<uint8_t>(node, "parity", 0));
  SetStopBits(GetXmlAttribute<uint8_t>(node, "bits", 0));
  SetRTSMode(GetXmlAttribute<uint8_t>(node, "rts", 0));
  SetDTRMode(GetXmlAttribute<uint8_t>(node, "dtr", 0));
  SetCTSEnable(GetXmlAttribute<bool>(node, "cts", false));
  SetDSREnable(GetXmlAttribute<bool>(node, "dsr", false));
  SetEnableDisconnect(GetXmlAttribute<bool>(node, "enabledisc", false));
  TChannel::LoadSettings(node);
}

void TSerialChannel::SaveSettings(INode& node) {
  TChannel::SaveSettings(node);
  node.AppendString("type", "serial");
  node.AppendString("port", PortName());
  node.AppendNumber("baud", Value(BaudRate()));
  node.AppendNumber("byte", Value(ByteSize()));
  node.AppendNumber("parity", Value(Parity()));
  node.AppendNumber("bits", Value(StopBits()));
  node.AppendNumber("rts", Value(RTSMode()));
  node.AppendNumber("dtr", Value(DTRMode()));
  node.AppendBool("cts", CTSEnable());
  node.AppendBool("dsr", DSREnable());
  node.AppendBool("enabledisc", EnableDisconnect());
}

void TSerialChannel::ApplyPortSettings() {
  // Holds the settings lock so that the line, timeout and interval all come from one consistent
  // snapshot of ActiveSettings.
  auto guard = LockCritSection(SettingsSect());
  const auto& s = static_cast<const TSerialSettings&>(ActiveSettings());
  FComPort.Settings().Assign(s.Line());
  FComPort.SetPortName(s.Line().PortName());
  FComPort.SetTimeout(static_cast<int32_t>(s.Timeout()));
  FComPort.SetInterval(static_cast<int32_t>(s.Interval()));
}

// ---- run ---------------------------------------------------------------------------------

void TSerialChannel::Start() {
  TChannel::Start();
  // Clears any reply left from the last run. ResetCancel then undoes a Cancel from an earlier
  // Stop, so that the first wait on the new thread is not cut short.
  Reply().clear();
  FComPort.ResetCancel();
  FChannelThread = std::make_unique<TChannelThread>(*this);
  FChannelThread->Start();
}

void TSerialChannel::Stop() {
  if (FChannelThread) {
    // A wait on the line ends at once; the loop then closes the port and ends.
    FChannelThread->Terminate();
    FComPort.Cancel();
    FChannelThread->StopThread();
    FChannelThread.reset();
    // Resets the cancel flag only after the join, so that later opens and waits on the driver
    // behave normally again.
    FComPort.ResetCancel();
  }
  // Releases the capacity that ReceiveAnswer's resize may have grown.
  Reply().shrink_to_fit();
  TChannel::Stop();
}

// When there is no thread this returns true, so a channel that is not running counts as
// terminated.
bool TSerialChannel::Terminated() const { return !FChannelThread || FChannelThread->Terminated(); }

void TSerialChannel::Pause(uint32_t ms) {
  if (FChannelThread) FChannelThread->Sleep(ms);
}

bool TSerialChannel::Connect() {
  // Returns false when the port is already open. ProcessQueue ignores the return value and checks
  // ConnectedState instead.
  if (ConnectedState() == csConnected) return false;
  // Copies the settings on every open, so a reopened port picks up the latest line configuration.
  ApplyPortSettings();
  bool opened = FComPort.OpenPort();
  if (opened) {
    SetConnectedState(csConnected);
  } else {
    ReportError(FComPort.LastErrorText());
    // A released line that cannot be opened again counts as closed, so the worker waits
    // before the next attempt instead of retrying on every pass.
    SetConnectedState(csDisconnected);
  }
  return opened;
}

void TSerialChannel::Disconnect() {
  // The base part always runs. The port is closed and the state changed only when the channel was
  // connected.
  TChannel::Disconnect();
  if (ConnectedState() != csConnected) return;
  AddLog(fmt::format("Закрытие COM порта для канала: {}", ShortDescription()));
  FComPort.ClosePort();
  SetConnectedState(csDisconnected);
}

bool TSerialChannel::ApplyTaskSettings() {
  // Uses the task's own connection settings when it has them; otherwise the driver's current
  // settings are applied again. The static_cast assumes those settings are a TComPortSettings.
  const auto* settings = Task() ? static_cast<const TComPortSettings*>(Task()->ConnectionSettings()) : nullptr;
  return FComPort.SetSettings(settings ? *settings : FComPort.Settings());
}

bool TSerialChannel::SendRequest() {
  const std::vector<uint8_t>& request = Task()->SendBuff();
  // The request is logged before it is sent, so it appears in the traffic log even when Send
  // fails.
  WriteTrafficLog(request.data(), static_cast<uint32_t>(request.size()), true, 0, RequestMasks());
  bool sent = FComPort.Send(request.data(), static_cast<uint32_t>(request.size()));
  // The reply timeout in ReceiveTaskReply is counted from this moment.
  FSendTime = TickNow();
  return sent;
}

bool TSerialChannel::ReceiveAnswer(uint32_t maxSize) {
  std::vector<uint8_t>& reply = Reply();
  // The buffer is sized to maxSize so Receive can fill it, then trimmed to the bytes that arrived:
  // with maxSize 256 and 10 bytes received, the reply holds 10.
  reply.resize(maxSize);
  bool success = false;
  uint32_t got = FComPort.Receive(maxSize, reply.data(), success);
  reply.resize(got);
  WriteTrafficLog(reply.data(), got, false, 0, ReplyMasks());
  return success;
}

void TSerialChannel::SendTaskRequest() {
  // Keeps Delay ms of silence after the last data. With Delay 50, last data at tick 1000 and now
  // at 1030, 30 < 50, so the pass is suspended with FSending still false and the send is retried
  // on a later pass.
  if (TickNow() - FLastDataCame < static_cast<int64_t>(Delay())) {
    FSuspend = true;
    return;
  }
  if (!ApplyTaskSettings()) {
    ReportError(FComPort.LastErrorText());
    Disconnect();
    return;
  }
  try {
    ResetReceiveBuffer();
    FSending = SendRequest();
    // The task is marked as sent even when the send failed.
    MarkTaskSent(TickNow());
  } catch (const std::exception& e) {
    AddLog(fmt::format("Ошибка в канале {}: {}", ShortDescription(), e.what()));
    FSending = false;
  }
  // When the failure came from Stop's Cancel, the channel is ending, so no error is reported.
  if (!FSending && !Terminated()) {
    ReportError(FComPort.LastErrorText());
    Disconnect();
  }
  // Set after every attempt, so Delay also separates one request from the next.
  FLastDataCame = TickNow();
}

void TSerialChannel::ReceiveTaskReply() {
  // Each read pass ends with a 1 ms pause.
  FSuspend = true;
  if (!ReceiveAnswer(Task()->MaxRecSize())) {
    if (Terminated()) return;  // the wait was cut short by Stop
    ReportError(FComPort.LastErrorText());
    Disconnect();
    FSending = false;
    return;
  }
  const int64_t now = TickNow();
  // While nothing has arrived and Timeout has not run out, FSending stays true and the next pass
  // reads again. With Timeout 1000 and the request sent at 5000, an empty read at 5400 returns;
  // one at 6000 or later finishes the task with an empty reply.
  if (Reply().empty() && now - FSendTime < static_cast<int64_t>(Timeout())) return;
  // Only real data moves the Delay reference point.
  if (!Reply().empty()) FLastDataCame = now;
  FinishTask();
}

void TSerialChannel::ProcessQueue() {
  AddLog("Запуск потока канала \"" + ShortDescription() + "\"");
  FSending = false;
  while (!Terminated()) {
    try {
      CheckActivity();
      TChanConnectState state = ConnectedState();
      if (!IsActive()) {
        // An inactive channel gives up its open port and checks again every 100 ms.
        if (state == csConnected) ReleaseChannel();
        Pause(100);
        continue;
      }
      // The change is checked before Connect but acted on after it. Disconnecting makes the next
      // pass reopen the port through ApplyPortSettings with the new settings.
      bool reconnect = CheckSettingsChange();
      Connect();
      if (ConnectedState() == csDisconnected) {
        // A port that failed to open drops any pending send and waits 1 s before the next attempt.
        TChannel::Disconnect();
        FSending = false;
        Pause(1000);
        continue;
      }
      if (reconnect) {
        Disconnect();
        continue;
      }
      // FSuspend is cleared on every pass; the handlers set it when they made no progress, and the
      // pass then ends with a 1 ms pause.
      FSuspend = false;
      if (SelectTask()) {
        if (FSending)
          ReceiveTaskReply();
        else
          SendTaskRequest();
      } else {
        FSuspend = true;
      }
      if (FSuspend) Pause(1);
    } catch (const std::exception& e) {
      AddLog(fmt::format("Channel: {}, Exception: {}", ShortDescription(), e.what()));
      // After logging, the exception is rethrown, which ends the worker loop.
      throw;
    }
  }
  // Makes sure the port is closed once the loop has ended.
  Disconnect();
  AddLog("Останов потока канала \"" + ShortDescription() + "\"");
}

}  // namespace zorvu
