#pragma once
// The session blocks of an IEC 61107 meter (IEC61107Blocks): each builds one request and
// judges its answer with a result the session device acts on (TIEC61107Result).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drivers/meters2/iec61107/Iec61107Codec.h"
#include "model/Blocks.h"

namespace zorvu {

class TIEC61107Device;
class TIEC61107Block;

// What ProcessIncomingData says of an exchange.
enum TIEC61107Result : uint8_t {
  iecResGood = 0,     // complete and good
  iecResFailed = 1,   // failed; the quality says how
  iecResNext = 2,     // good, and the block sends a further request
  iecResRefused = 3,  // the meter refused: the session starts again
};

// Puts an answer's NAME(value) lines into the block's tags.
using TDataProcessMethod = std::function<void(TIEC61107Block& ABlock, const std::vector<std::string>& ALines)>;

class TIEC61107Block : public TBlock {
 public:
  explicit TIEC61107Block(TIEC61107Device& ADevice) : FDevice(ADevice) {}

  const TDataProcessMethod& DataProcess() const { return FDataProcess; }
  void SetDataProcess(TDataProcessMethod AMethod) { FDataProcess = std::move(AMethod); }
  const std::string& Command() const { return FCommand; }
  void SetCommand(const std::string& ACommand) { FCommand = ACommand; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  TIEC61107Device& Device() const { return FDevice; }

  virtual void BuildRequest() = 0;
  virtual void Reset() {}
  virtual TIEC61107Result ProcessIncomingData(const uint8_t* AData, size_t ASize, uint16_t& AQuality) = 0;
  // Bytes of the current request that the traffic log must not show: offset and count.
  virtual std::pair<uint32_t, uint32_t> SecretBytes() const { return {0, 0}; }
  // A block that sends a frame other than its built request (the option select) says so.
  virtual bool Sendable() const { return GetWriteBuffSize() > 0; }
  // Called before each first send (not before a repetition): a request that follows the
  // calendar is built again here.
  virtual void BeforeSend() {}

  void Start() override;
  void Stop() override;
  void SetNullForTags();

 protected:
  // The request, or none when it could not be built (too long, not in the code page).
  void SetRequest(const std::optional<iec61107::TBytes>& AFrame);
  void SetErrorMessage(std::string AText) { FErrorMessage = std::move(AText); }

  TIEC61107Device& FDevice;

 private:
  TDataProcessMethod FDataProcess;
  std::string FCommand;
  std::string FErrorMessage;
};

// Sign-on request, then the option select.
class TStartBlock : public TIEC61107Block {
 public:
  enum TStep : uint8_t { stConnect, stSpeed };
  using TIEC61107Block::TIEC61107Block;
  TStep Step() const { return FCurrentStep; }
  uint32_t GetWriteBuffSize() const override;
  void GetWriteBuff(uint8_t* ADest, uint32_t ASize) const override;
  const uint8_t* GetWriteBuffPointer() const override;
  void Start() override;
  void BuildRequest() override;
  void Reset() override { FCurrentStep = stConnect; }
  TIEC61107Result ProcessIncomingData(const uint8_t* AData, size_t ASize, uint16_t& AQuality) override;

 private:
  TStep FCurrentStep = stConnect;
  iec61107::TBytes FSpeedBuff;
};

class TStopBlock : public TIEC61107Block {
 public:
  using TIEC61107Block::TIEC61107Block;
  void BuildRequest() override;
  TIEC61107Result ProcessIncomingData(const uint8_t* AData, size_t ASize, uint16_t& AQuality) override;
};

class TPasswordBlock : public TIEC61107Block {
 public:
  using TIEC61107Block::TIEC61107Block;
  void BuildRequest() override;
  TIEC61107Result ProcessIncomingData(const uint8_t* AData, size_t ASize, uint16_t& AQuality) override;
  std::pair<uint32_t, uint32_t> SecretBytes() const override;
};

class TReadWriteBlock : public TIEC61107Block {
 public:
  using TIEC61107Block::TIEC61107Block;
  void BuildRequest() override;
  TIEC61107Result ProcessIncomingData(const uint8_t* AData, size_t ASize, uint16_t& AQuality) override;
};

}  // namespace zorvu
