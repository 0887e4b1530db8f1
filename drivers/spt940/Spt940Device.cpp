// TSPT940Modbus: the switch step before Modbus polling.
#include "drivers/spt940/Spt940Device.h"

#include <fmt/format.h>

#include <algorithm>

#include "drivers/spt940/Spt940Frames.h"
#include "foundation/Clock.h"
#include "model/DeviceFactory.h"

namespace zorvu {

namespace {

// The init block waits at least this long after a failed switch.
constexpr uint32_t kInitTryDelay = 10000;


}  // namespace

// The init block carries the switch command as its write buffer.
TSPT940InitBlock::TSPT940InitBlock() { SetWriteBuff(SPT940_SWITCH_COMMAND, sizeof SPT940_SWITCH_COMMAND); }

TSPT940Modbus::TSPT940Modbus() : FInitBlock(std::make_unique<TSPT940InitBlock>()) {}
TSPT940Modbus::~TSPT940Modbus() = default;

void TSPT940Modbus::InitDefaults() {
  TModbusDevice::InitDefaults();
  FDeviceType = dtSPT40Modbus;
}

std::unique_ptr<TDevice> TSPT940Modbus::CloneSelf() const {
  auto device = MakeDevice<TSPT940Modbus>();
  device->Assign(*this);
  return device;
}

void TSPT940Modbus::Start(bool AManual) {
  TModbusDevice::Start(AManual);
  // After the base start the device goes back to the switch step; a try count of 0 means a failed
  // switch is not retried in the same attempt.
  FCurrentStep = TCurrentStep::stepInit;
  FInitBlock->SetTryCount(0);
  FInitBlock->SetTryDelay(kInitTryDelay);
  FInitBlock->SetEnableConfig(true);
  FInitBlock->Start();
  uint32_t delay = FInitBlock->TryDelay();
  // The pause after a failed switch is the larger of 10 s and every read block's try delay.
  for (int i = 0; i < FReadBlocks->Count(); ++i) delay = std::max(delay, FReadBlocks->GetItem(i)->TryDelay());
  FInitBlock->SetTryDelay(delay);
}

TBlock* TSPT940Modbus::GetNextBlock() {
  // Outside the poll step no Modbus block goes out; the switch command is sent instead and null
  // returned.
  if (FCurrentStep == TCurrentStep::stepPoll) return TModbusDevice::GetNextBlock();
  SendInitCommand();
  return nullptr;
}

void TSPT940Modbus::SendWriteBlock() {
  // Writes wait until the switch step has passed.
  if (FCurrentStep == TCurrentStep::stepPoll) TModbusDevice::SendWriteBlock();
}

void TSPT940Modbus::SendInitCommand() {
  // After a failed switch the command is held back for the pause: failed at t with a 10000 ms
  // delay, it is sent again from t + 10000.
  if (FInitBlock->Fail() && TickNow() - FInitBlock->LastPollTime() < static_cast<int64_t>(FInitBlock->TryDelay()))
    return;
  FInitBlock->SetTryCounter(0);
  HandInitCommand();
}

void TSPT940Modbus::HandInitCommand() {
  IncCounter(FSentTag);
  const std::vector<uint8_t> command(std::begin(SPT940_SWITCH_COMMAND), std::end(SPT940_SWITCH_COMMAND));
  // Over TCP the command goes out as a PDU; over RTU it is handed to the task raw, with TCP
  // framing turned off on the task.
  if (!IsRTUFraming(FCurrChannel)) {
    // Behind an MBAP header of length 9, under a new transaction identifier.
    SendPdu(FTask.get(), FInitBlock.get(), false, command, FCurrChannel);
    return;
  }
  // Raw: no Modbus CRC.
  if (auto* task = dynamic_cast<TModbusTask*>(FTask.get())) task->SetTCP(false);
  ArmTask(FTask.get(), command.data(), command.size(), FInitBlock.get(), false, FCurrChannel);
  HandTask(FTask.get(), FCurrChannel);
}

void TSPT940Modbus::ProcessAnswer() {
  // Only the reply to the switch command, while still in the switch step, takes the init path.
  if (FCurrentStep == TCurrentStep::stepInit && FTask && FTask->Data() == FInitBlock.get()) {
    ProcessInitAnswer();
    return;
  }
  TModbusDevice::ProcessAnswer();
}

void TSPT940Modbus::ProcessInitAnswer() {
  if (!IsAnswerReady()) return;
  // Clearing the task's data keeps the same reply from being handled as the init answer again.
  FTask->SetData(nullptr);
  uint16_t quality = QualityCommFailure;
  bool switched = false;
  const std::vector<uint8_t> reply = FTask->GetRecBuff();
  // An empty reply leaves the quality at communication failure.
  if (!reply.empty()) {
    IncCounter(FRecTag);
    const TSpt940AckCheck check = CheckSpt940Acknowledgement(reply.data(), reply.size(), IsRTUFraming(FCurrChannel),
                                                             LastTransactionId(FCurrChannel),
                                                             IgnoreModbusTCPLength());
    switch (check.Error) {
      case TSpt940AckError::None: switched = true; break;
      case TSpt940AckError::Envelope:
        quality = QualityDeviceFailure;
        IncCounter(FBadTag);
        MessageString(ModbusReplyErrorText(check.EnvelopeError));
        break;
      case TSpt940AckError::Length:
        quality = QualityDeviceFailure;
        IncCounter(FBadTag);
        MessageString(fmt::format("Ожидается пакет имеющий длину {} байт, реально получено {} байт", SPT940_ACK_SIZE,
                                  check.Size));
        break;
      case TSpt940AckError::Mismatch:
        quality = QualityDeviceFailure;
        IncCounter(FBadTag);
        MessageString("Некорректный ответ о устройства на команду перехода в Modbus режим");
        break;
    }
  }
  if (switched) {
    FInitBlock->SetTryCounter(0);
    IncCounter(FGoodTag);
    FInitBlock->SetFail(false);
    SetChannelConnected(FCurrChannel, true);
    FCurrentStep = TCurrentStep::stepPoll;
    return;
  }
  if (!FInitBlock->GetEnable()) return;
  // Retries run while the counter is below the try count and the block has not failed; Start sets
  // the count to 0, so none follow.
  if (FInitBlock->TryCounter() < FInitBlock->TryCount() && !FInitBlock->Fail()) {
    FInitBlock->SetTryCounter(FInitBlock->TryCounter() + 1);
    HandInitCommand();
    return;
  }
  // On a communication failure the channel is marked disconnected, and if either channel is still
  // connected and switching is not manual, a channel change is asked for and the step stays at
  // switching.
  if (IsCommFailure(quality)) {
    SetChannelConnected(FCurrChannel, false);
    if ((ChannelConnectedFlag(0) || ChannelConnectedFlag(1)) && FChanelSwitch != csManual) {
      FChangeChannel = true;
      return;
    }
  }
  // Polling is tried in Modbus mode anyway; the next failed block switches again once the
  // init block's pause has passed.
  FInitBlock->SetFail(true);
  FInitBlock->SetLastPollTime(TickNow());
  FCurrentStep = TCurrentStep::stepPoll;
}

void TSPT940Modbus::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  TModbusDevice::BlockFailed(ABlock, AQuality);
  // Any failed block puts the device back to the switch step, so the next block request sends the
  // command again once the pause allows.
  FCurrentStep = TCurrentStep::stepInit;
}

bool TSPT940Modbus::CheckConnection() {
  // On reconnecting, the pause is cleared (last poll time 0, not failed), so the switch command
  // goes out at once.
  if (IsChannelOpen()) return true;
  const bool result = TModbusDevice::CheckConnection();
  FCurrentStep = TCurrentStep::stepInit;
  FInitBlock->SetLastPollTime(0);
  FInitBlock->SetFail(false);
  return result;
}

}  // namespace zorvu
