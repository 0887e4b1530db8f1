#pragma once
// A SuperFlo-21B gas flow computer on the kit, written from the protocol's tables: FF
// preamble, 5-byte header (55, address, command, status, length), data, CRC-16/MODBUS low
// byte first, 3F tail. Four runs with flow, run, gas and orifice values; the gas composition
// write (recorded); a clock that takes a correction and compensates it gradually, counting
// CurrRTCError down by a step at every clock read; scripted archives answered from a start
// time. Its own faults: a wrong command echo, an error status, leading noise, answers short
// of their last data bytes.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

class TSuperFloSim : public TProtocol {
 public:
  explicit TSuperFloSim(uint8_t AAddress = 1);

  struct TGasWrite {
    uint16_t Run;
    float Density, Caloricity, N2, CO2;
  };
  // Flow values of a run by index (0 AtmPress .. 8 Energy).
  void SetFlow(uint16_t ARun, int AIndex, double AValue);
  void SetGas(uint16_t ARun, float ADensity, float ACaloricity, float AN2, float ACO2);
  void SetOrifice(uint16_t ARun, int AIndex, float AValue);
  void SetRun(uint16_t ARun, const std::string& AName, uint16_t AFluid, uint16_t AType);
  // The time of the values in the answers (Unix time); 0: the device clock.
  void SetValuesTime(uint32_t ATime);
  // The device clock: the source's Unix time (the host clock unless set) plus an offset.
  void SetTimeSource(std::function<int64_t()> ASource);
  void SetClockOffset(int64_t ASeconds);
  int64_t ClockOffset() const;
  int16_t CurrRTCError() const;
  // Seconds compensated at each clock read while a correction runs.
  void SetCompensationStep(int16_t ASeconds);
  // Scripted archives: the record bytes after the 8-byte header, by base index and run.
  void AddFlowRecord(uint16_t ABase, uint16_t ARun, uint32_t ATime, uint32_t AFlowTime, float AAbsPress, float ATemp,
                     float AVolumeWC, double AVolume, double AEnergy);
  void AddGasRecord(uint16_t ARun, uint32_t ATime, float ADensity, float ACaloricity, float AN2, float ACO2);
  // AText in code page 866, up to 40 bytes.
  void AddEvent(uint16_t ARun, uint32_t ATime, uint16_t ASource, const std::string& AText866);

  std::vector<TGasWrite> GasWrites() const;
  std::vector<int16_t> Corrections() const;
  // Archive requests served: (base index, run, start time).
  std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> ArchiveRequests() const;

  enum class TMode : uint8_t { Normal, WrongCommand, ErrorStatus, LeadingNoise };
  void SetMode(TMode AMode);
  // Every good answer from now on lacks its last ABytes data bytes, Len and CRC to match.
  void SetShortData(size_t ABytes);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  // The answer just given, from the next address.
  std::string Foreign(std::string_view ARequest) override;
  // The CRC spoiled, not the tail (bytes after the CRC are no part of the check); no
  // shorter frame checks.
  std::string BreakCheck(std::string AAnswer) const override;

 private:
  struct TRun {
    std::string Name = "Run";
    uint16_t Fluid = 0, Type = 0;
    double Flow[9] = {};
    float Orifice[6] = {};
    uint32_t TapType = 0;
    float Gas[4] = {};
  };
  std::string Reply(uint8_t AAddress, uint8_t ACmd, uint8_t AStatus, const std::string& AData) const;
  // The answer data of a request (empty with AOk false: no answer).
  std::string Serve(uint8_t ACmd, const std::string& AData, bool& AOk);
  std::string SystemTime() const;
  uint32_t Now() const;
  uint32_t ValuesTime() const;

  mutable std::mutex FLock;
  uint8_t FAddress;
  TRun FRuns[4];
  uint32_t FValuesTime = 0;
  std::function<int64_t()> FTimeSource;
  int64_t FOffset = 0;
  int16_t FCurrRTCError = 0, FTotalRTCError = 0, FStep = 10;
  std::map<std::pair<uint16_t, uint16_t>, std::vector<std::string>> FArchives;  // records in time order
  std::vector<TGasWrite> FGasWrites;
  std::vector<int16_t> FCorrections;
  std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> FArchiveRequests;
  TMode FMode = TMode::Normal;
  size_t FShortData = 0;
  // The last request answered and its answer's fields, for the same answer from elsewhere.
  struct TLastAnswer {
    std::string Request;
    uint8_t Cmd = 0, Status = 0;
    std::string Data;
  } FLast;
};

}  // namespace zorvu::sim
