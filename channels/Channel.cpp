/*
 * Implements the part shared by every channel kind: traffic records that keep masked frames and
 * build their text on demand, state flags under the execution-time lock, and settings accessors
 * that use the configuration copy outside a run and the current copy during it. Start copies the
 * configuration into the current and previous copies, resets queues and state, seeds an execution
 * time and registers a log source; Stop empties the queues and removes that source. The worker
 * picks a task with SelectTask, records the send with MarkTaskSent and returns the reply with
 * FinishTask, while CheckActivity turns device execution times into the active flag.
 */
#include "channels/Channel.h"

#include <fmt/format.h>

#include "foundation/ByteUtils.h"
#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "model/AppStateUnit.h"
#include "model/ConfigTree.h"

namespace zorvu {

// Builds the spaced upper-case hex of the frame, then overwrites each masked byte's pair with
// "**": for bytes AA BB CC DD and a mask {1, 2} the line ends "AA ** ** DD".
std::string TrafficLogText(const std::string& address, bool outgoing, const uint8_t* data, uint32_t count,
                           const TTrafficMasks& masks) {
  std::string hex = BytesToHexStr(data, static_cast<int>(count), true);
  // Offset plus Count is summed in 64 bits so a mask near the 32-bit limit cannot wrap to a small
  // end, and i < count keeps a mask that runs past the frame from writing beyond the hex text.
  for (const TTrafficMask& mask : masks) {
    // Byte i takes the characters 3i and 3i+1 of the spaced hex text.
    for (uint64_t i = mask.Offset; i < uint64_t(mask.Offset) + mask.Count && i < count; ++i) {
      hex[3 * i] = '*';
      hex[3 * i + 1] = '*';
    }
  }
  return fmt::format("{};{};{};{}", address, outgoing ? "SEND" : "REC", count, hex);
}

// The record keeps its own copy of the frame and of the masks, so the caller may reuse its buffer
// as soon as this returns.
TTrafficLogRecord::TTrafficLogRecord(std::string sourceName, std::string address, bool outgoing, const uint8_t* data,
                                     uint32_t count, const TTrafficMasks& masks, TDateTime logTime)
    : TLogRecord(std::move(sourceName), std::string(), logTime, lscChannels),
      FAddress(std::move(address)),
      FBytes(data, data + count),
      FMasks(masks),
      FOutgoing(outgoing) {
  // Masked bytes are zeroed in the stored copy; the masks are still kept so the text shows "**" in
  // their place rather than "00".
  for (const TTrafficMask& mask : FMasks)
    for (uint64_t i = mask.Offset; i < uint64_t(mask.Offset) + mask.Count && i < count; ++i) FBytes[i] = 0;
}

std::string TTrafficLogRecord::GetLogString() const {
  // The text is built once, on the first read, even when several threads read at the same time;
  // every later read returns a copy of the cached string.
  std::call_once(FTextMade, [this] {
    FText = TrafficLogText(FAddress, FOutgoing, FBytes.data(), static_cast<uint32_t>(FBytes.size()), FMasks);
  });
  return FText;
}

// The frame as it will read, without the hex: address, direction, the bytes (masked ones
// blanked), then the masks, which decide where "**" stands.
std::string TTrafficLogRecord::FoldKey() const {
  std::string key;
  // Room for the address, the direction mark and ';', the raw bytes and the raw mask structs.
  key.reserve(FAddress.size() + 2 + FBytes.size() + FMasks.size() * sizeof(TTrafficMask));
  key += FAddress;
  key += FOutgoing ? '>' : '<';
  key += ';';
  key.append(reinterpret_cast<const char*>(FBytes.data()), FBytes.size());
  // Masks go in as their raw struct bytes, so two frames with the same blanked bytes but different
  // masks give different keys and do not fold together.
  for (const TTrafficMask& mask : FMasks) key.append(reinterpret_cast<const char*>(&mask), sizeof mask);
  return key;
}

size_t TTrafficLogRecord::HeldBytes() const {
  // Adds the owned address, bytes and masks to the base size; the cached text is not counted.
  return TLogRecord::HeldBytes() + FAddress.size() + FBytes.size() + FMasks.size() * sizeof(TTrafficMask);
}

TChannelHooks& ChannelHooks() { return Runtime().Service<TChannelHooks>(); }

TChannel::TChannel(TChannelType type) : FChannelType(type) {}

// FBuffLogSource exists only from Start until Stop, so it marks a run in progress; inside a
// destructor the call reaches TChannel::Stop whatever the kind, and the qualification makes that
// explicit.
TChannel::~TChannel() {
  // The kinds stop their workers in their own destructors; this only ends the run.
  if (FBuffLogSource) TChannel::Stop();
}

// CreateSettings is pure virtual, so this must run from the kind's constructor: during TChannel's
// own constructor the call could not reach the kind.
void TChannel::InitSettings() {
  FConfigSettings = CreateSettings();
  FCurrSettings = CreateSettings();
  FPrevSettings = CreateSettings();
}

// ---- state ------------------------------------------------------------------------------

bool TChannel::IsActive() const {
  std::lock_guard<std::mutex> lock(FExecTimeSect);
  return FActive;
}

void TChannel::SetIsActive(bool value) {
  std::lock_guard<std::mutex> lock(FExecTimeSect);
  FActive = value;
}

TChanConnectState TChannel::ConnectedState() const {
  std::lock_guard<std::mutex> lock(FExecTimeSect);
  return FConnectedState;
}

// Any state set here also marks the line as tried; only Start clears that mark again.
void TChannel::SetConnectedState(TChanConnectState value) {
  std::lock_guard<std::mutex> lock(FExecTimeSect);
  FConnectedState = value;
  FLineTried = true;
}

bool TChannel::LineTried() const {
  std::lock_guard<std::mutex> lock(FExecTimeSect);
  return FLineTried;
}

void TChannel::MarkLineTried() {
  std::lock_guard<std::mutex> lock(FExecTimeSect);
  FLineTried = true;
}

// A set, so equal times from several devices count once; CheckActivity reads it and empties it
// when it decides.
void TChannel::AddExecuteTime(int64_t time) {
  std::lock_guard<std::mutex> lock(FExecTimeSect);
  FExecTimeList.insert(time);
}

void TChannel::Activate() { SetIsActive(true); }

// ---- settings ----------------------------------------------------------------------------

TChannelSettings& TChannel::ActiveSettings() const {
  // The caller holds the settings lock. During a run edits reach only the current copy, which
  // Start refills from the configuration copy, so a change made at run time lasts until the next
  // Start.
  return AppState().Running() ? *FCurrSettings : *FConfigSettings;
}

uint32_t TChannel::Timeout() const {
  return ReadSettings([](TChannelSettings& s) { return s.Timeout(); });
}
void TChannel::SetTimeout(uint32_t value) {
  WriteSettings([&](TChannelSettings& s) { s.SetTimeout(value); });
}
uint32_t TChannel::Delay() const {
  return ReadSettings([](TChannelSettings& s) { return s.Delay(); });
}
void TChannel::SetDelay(uint32_t value) {
  WriteSettings([&](TChannelSettings& s) { s.SetDelay(value); });
}
uint32_t TChannel::Interval() const {
  return ReadSettings([](TChannelSettings& s) { return s.Interval(); });
}
void TChannel::SetInterval(uint32_t value) {
  WriteSettings([&](TChannelSettings& s) { s.SetInterval(value); });
}
bool TChannel::EnableDevices() const {
  return ReadSettings([](TChannelSettings& s) { return s.EnableDevices(); });
}
bool TChannel::EnableDisconnect() const {
  return ReadSettings([](TChannelSettings& s) { return s.EnableDisconnect(); });
}
void TChannel::SetEnableDisconnect(bool value) {
  WriteSettings([&](TChannelSettings& s) { s.SetEnableDisconnect(value); });
}

// The settings lock is held for the whole call, hook included. Outside a run only the
// configuration copy changes: no log line, no deactivation and no hook call.
void TChannel::SetEnableDevices(bool value) {
  auto guard = LockCritSection(FSettingsSect);
  if (!AppState().Running()) {
    FConfigSettings->SetEnableDevices(value);
    return;
  }
  // Disabling clears FActive at once instead of waiting for the next CheckActivity.
  if (!value) SetIsActive(false);
  FCurrSettings->SetEnableDevices(value);
  AddLog(fmt::format(fmt::runtime(value ? "Разрешен опрос всех устройств на канале \"{}\""
                                        : "Запрещен опрос всех устройств на канале \"{}\""),
                     ShortDescription()));
  if (auto& enable = ChannelHooks().EnableDevices) enable(*this, value);
}

std::string TChannel::SettingsChangeText() const {
  return fmt::format("Смена настроек в канале {}", ShortDescription());
}

// Only tries the lock, so the worker is never held up by a writer. When the lock is busy or
// nothing changed it returns false and the previous copy stays as it was, so a pending change is
// found on a later call.
bool TChannel::CheckSettingsChange() {
  TCritSection guard;
  if (!TryLockCritSection(FSettingsSect, guard)) return false;
  if (FCurrSettings->IsSame(*FPrevSettings)) return false;
  AddLog(SettingsChangeText());
  bool reconnect = FCurrSettings->NeedReconect();
  FPrevSettings->Assign(*FCurrSettings);
  SettingsChanged();
  return reconnect;
}

// ---- copying -----------------------------------------------------------------------------

void TChannel::Assign(const TUniqueObject& source) {
  // A source that is not a channel stops at InvalidCastError. Settings go through the setters, so
  // they land on whichever copy is active, and during a run SetEnableDevices also logs and calls
  // the hook.
  const auto* s = dynamic_cast<const TChannel*>(&source);
  if (!s) InvalidCastError();
  TUniqueObject::Assign(source);
  FName = s->Name();
  SetTimeout(s->Timeout());
  SetDelay(s->Delay());
  SetInterval(s->Interval());
  SetEnableDevices(s->EnableDevices());
  FEnableOPC = s->FEnableOPC;
  FDescription = s->FDescription;
  SetEnableDisconnect(s->EnableDisconnect());
}

// The base clone is checked to be a channel, then released from its generic owner and handed to a
// typed one, so it has exactly one owner throughout.
std::unique_ptr<TChannel> TChannel::CloneSelf(bool newUniqueNumber) const {
  std::unique_ptr<TUniqueObject> clone = TUniqueObject::CloneSelf(newUniqueNumber);
  auto* channel = dynamic_cast<TChannel*>(clone.get());
  if (!channel) InvalidCastError();
  clone.release();
  return std::unique_ptr<TChannel>(channel);
}

// ---- persistence -------------------------------------------------------------------------

void TChannel::LoadSettings(TXmlNode node) {
  // Missing attributes take the defaults shown: timeout 1000, interval 4, delay 10, polling and
  // OPC enabled. EnableDisconnect is neither read here nor written by SaveSettings.
  FName = GetXmlAttribute(node, "name", "Канал");
  SetTimeout(GetXmlAttribute<uint32_t>(node, "timeout", 1000));
  SetInterval(GetXmlAttribute<uint32_t>(node, "interval", 4));
  SetDelay(GetXmlAttribute<uint32_t>(node, "delay", 10));
  SetEnableDevices(GetXmlAttribute<bool>(node, "enable_poll", true));
  FEnableOPC = GetXmlAttribute<bool>(node, "enableopc", true);
  FDescription = GetXmlAttribute(node, "description", "");
}

void TChannel::SaveSettings(INode& node) {
  node.AppendString("name", FName);
  node.AppendNumber("timeout", Value(Timeout()));
  node.AppendNumber("delay", Value(Delay()));
  node.AppendNumber("interval", Value(Interval()));
  node.AppendBool("enableopc", FEnableOPC);
  node.AppendString("description", FDescription);
  node.AppendBool("enable_poll", EnableDevices());
}

// ---- run ---------------------------------------------------------------------------------

void TChannel::ClearQueues() {
  // The task in progress is dropped without FinishTask; no lock is taken here.
  FWriteQueue.Clear(false);
  FReadQueue.Clear(false);
  FTask = nullptr;
  FTaskQueue = nullptr;
}

void TChannel::Start() {
  {
    // Each method that holds both queue locks takes the read queue's first, then the write
    // queue's; one order everywhere keeps two threads from each holding one and waiting on the
    // other.
    auto readLock = FReadQueue.Lock();
    auto writeLock = FWriteQueue.Lock();
    {
      auto guard = LockCritSection(FSettingsSect);
      // Current and previous copies start equal to the configuration, so the first
      // CheckSettingsChange of a run reports nothing.
      FCurrSettings->Assign(*FConfigSettings);
      FPrevSettings->Assign(*FCurrSettings);
    }
    ClearQueues();
  }
  {
    std::lock_guard<std::mutex> lock(FExecTimeSect);
    FConnectedState = csDisconnected;
    FLineTried = false;
  }
  FLastDataCame = 0;
  FSendTime = 0;
  FSending = false;
  FLastErrorMessage.clear();
  {
    std::lock_guard<std::mutex> lock(FExecTimeSect);
    FActive = true;
    FExecTimeList.clear();
  }
  FLastCheckExecTime = 0;
  // A due-now time is seeded so the first CheckActivity of the run finds one and keeps the channel
  // active when polling is enabled.
  AddExecuteTime(0);
  {
    std::lock_guard<std::mutex> lock(FMasksLock);
    FMasks.clear();
  }
  // The log source is made last; until then WriteTrafficLog drops every frame.
  FBuffLogSource = std::make_shared<TLogsSource>(FName);
  AddLogSource(FBuffLogSource);
}

void TChannel::Stop() {
  {
    auto readLock = FReadQueue.Lock();
    auto writeLock = FWriteQueue.Lock();
    ClearQueues();
  }
  if (FBuffLogSource) {
    RemoveLogSource(FBuffLogSource);
    FBuffLogSource.reset();
  }
}

// The base part only empties the queues; the kinds close the line in their overrides.
void TChannel::Disconnect() {
  auto readLock = FReadQueue.Lock();
  auto writeLock = FWriteQueue.Lock();
  ClearQueues();
}

// ---- worker steps ------------------------------------------------------------------------

bool TChannel::SelectTask() {
  // With a task in progress it returns true while that task is still queued, active and
  // unfinished; otherwise it removes and withdraws it if still queued, forgets it and returns
  // false, and the next call picks a new head, write queue before read queue.
  auto readLock = FReadQueue.Lock();
  auto writeLock = FWriteQueue.Lock();
  if (FTask) {
    // The exchange in progress: still wanted, or abandoned by its device meanwhile.
    if (FTaskQueue->IndexOf(FTask) >= 0 && FTask->Active() && !FTask->Finished()) return true;
    if (FTaskQueue->IndexOf(FTask) >= 0) {
      FTaskQueue->Delete(FTaskQueue->IndexOf(FTask));
      FTask->Withdraw();
    }
    FTask = nullptr;
    FTaskQueue = nullptr;
    FSending = false;
    return false;
  }
  FTaskQueue = &FWriteQueue;
  FTask = FWriteQueue.PickHead();
  if (!FTask) {
    FTaskQueue = &FReadQueue;
    FTask = FReadQueue.PickHead();
  }
  if (!FTask) {
    FTaskQueue = nullptr;
    FSending = false;
    return false;
  }
  // Masks are taken out of FMasks, so a driver's mask holds for one exchange only, and the task's
  // own secret bytes are added to the request masks each time it is picked. FMasksLock is taken
  // inside the queue locks here.
  FRequestMasks.clear();
  FReplyMasks.clear();
  std::lock_guard<std::mutex> lock(FMasksLock);
  if (auto it = FMasks.find(FTask); it != FMasks.end()) {
    FRequestMasks = std::move(it->second.Request);
    FReplyMasks = std::move(it->second.Reply);
    FMasks.erase(it);
  }
  for (const TChannelTask::TSecretBytes& secret : FTask->SecretBytes())
    FRequestMasks.push_back({secret.Offset, secret.Count});
  return true;
}

void TChannel::MarkTaskSent(int64_t time) {
  if (FTask && FTaskQueue) FTaskQueue->MarkSent(FTask, time);
}

// An empty reply reaches Complete as a null pointer and a zero size. The state is cleared even
// without a task, so the next SelectTask looks at the queue heads.
void TChannel::FinishTask() {
  if (FTask && FTaskQueue)
    FTaskQueue->Complete(FTask, FReply.empty() ? nullptr : FReply.data(), static_cast<uint32_t>(FReply.size()));
  FTask = nullptr;
  FTaskQueue = nullptr;
  FSending = false;
  FReply.clear();
}

void TChannel::SetTaskTrafficMask(const TChannelTask* task, TTrafficMasks request, TTrafficMasks reply) {
  std::lock_guard<std::mutex> lock(FMasksLock);
  // Two empty lists remove the entry, so an older mask for the same task address does not carry
  // over to its next exchange.
  if (request.empty() && reply.empty())
    FMasks.erase(task);
  else
    FMasks[task] = {std::move(request), std::move(reply)};
}

void TChannel::CheckActivity() {
  const int64_t now = static_cast<int64_t>(GetTickCountMs());
  // At most one pass per 1000 ms of tick time; the early return below with work queued leaves
  // FLastCheckExecTime unchanged, so the check runs again on the next call.
  if (now - FLastCheckExecTime < 1000) return;
  bool enableDevices = false, enableDisconnect = false;
  uint32_t timeout = 0;
  {
    // The three settings are copied out under the lock and used after it is released.
    auto guard = LockCritSection(FSettingsSect);
    const TChannelSettings& s = ActiveSettings();
    enableDevices = s.EnableDevices();
    enableDisconnect = s.EnableDisconnect();
    timeout = s.Timeout();
  }
  if (enableDevices && enableDisconnect) {
    {
      auto readLock = FReadQueue.Lock();
      auto writeLock = FWriteQueue.Lock();
      if (!FReadQueue.IsEmpty() || !FWriteQueue.IsEmpty() || FTask) {
        // The queue locks are released first so Activate, which takes the execution-time lock,
        // runs with no queue lock held.
        readLock.unlock();
        writeLock.unlock();
        Activate();
        return;
      }
    }
    FLastCheckExecTime = now;
    // A device time within twice the timeout counts as due: with now 50000 and timeout 1000 the
    // limit is 52000, so 51500 keeps the channel active and 53000 does not.
    const int64_t limit = now + static_cast<uint32_t>(2 * timeout);
    bool due = false;
    {
      std::lock_guard<std::mutex> lock(FExecTimeSect);
      for (int64_t time : FExecTimeList)
        if (time <= limit) due = true;
      FExecTimeList.clear();
      if (!due) {
        FActive = false;
        ParkFailedLine();
      }
    }
    if (due) Activate();
    return;
  }
  // Without automatic disconnect the channel is active only if polling is enabled and a device
  // added any time since the last check, whatever its value; with polling disabled the line state
  // is left alone.
  std::lock_guard<std::mutex> lock(FExecTimeSect);
  FActive = enableDevices && !FExecTimeList.empty();
  if (!FActive && enableDevices) ParkFailedLine();
  FExecTimeList.clear();
  FLastCheckExecTime = now;
}

void TChannel::ParkFailedLine() {
  // A failed line that no device needs now is idle like a released one: it is opened again
  // as soon as a device needs it. Left disconnected, it would stay so for good: its devices
  // refuse writes on a closed line and so never plan the work that would make it active.
  if (FConnectedState == csDisconnected) FConnectedState = csPending;
}

// Closes through the kind, then parks the line as pending, which also marks it tried.
void TChannel::ReleaseChannel() {
  AddLog(fmt::format("Освобождение канала \"{}\"", ShortDescription()));
  CloseConnection();
  SetConnectedState(csPending);
}

void TChannel::ReportError(const std::string& text) {
  // Only a repeat of the last text is dropped: "A", "A", "B", "A" logs A, B, A. Start clears the
  // last text, so the first error of a run is always logged.
  if (text == FLastErrorMessage) return;
  FLastErrorMessage = text;
  AddLog(fmt::format("Канал \"{}\". Ошибка: {}", ShortDescription(), text));
}

void TChannel::WriteTrafficLog(const uint8_t* data, uint32_t count, bool outgoing, TDateTime time,
                               const TTrafficMasks& masks) {
  // Empty frames and frames outside a run are dropped; the address is read from the kind at the
  // moment of the call.
  if (count == 0 || !FBuffLogSource) return;
  FBuffLogSource->AddLog(std::make_shared<TTrafficLogRecord>(FName, GetAddress(), outgoing, data, count, masks, time));
}

}  // namespace zorvu
