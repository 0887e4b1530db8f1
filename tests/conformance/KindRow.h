#pragma once
// One row per device kind: everything the conformance cases need to run a kind against its
// simulator. A new driver adds its row to Kinds.cpp and gets every case that applies.
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "SimPeer.h"
#include "foundation/Value.h"

namespace zorvu {
class TDevice;
}

namespace zorvu::conformance {

class TEngine;

// The cases of the suite, as bits of a row's Cases.
enum TCase : unsigned {
  caseValues = 1u << 0,          // values arrive with quality 192
  caseSilent = 1u << 1,          // a silent peer: the failure quality after the try count
  caseRevive = 1u << 2,          // a peer that answers again: values back without a restart
  caseHostile = 1u << 3,         // hostile replies: the failure quality, a log line, no crash
  caseEnableOff = 1u << 4,       // Enable off: quality 64, nothing sent
  caseWriteDisconnected = 1u << 5,  // a write while the line is dead is answered failed
  caseReserve = 1u << 6,         // a main line that falls silent or goes away while polled
                                 // switches to the reserve channel
  caseDeadLine = 1u << 7,        // so does one dead before any exchange failed on it
  caseWriteReadBack = 1u << 8,   // a good write shows the written value at once
};
constexpr unsigned kPeerCases = caseValues | caseSilent | caseRevive | caseHostile | caseEnableOff |
                                caseWriteDisconnected | caseReserve | caseDeadLine;

// What "Enable" written false does to a kind, as the kind is made.
enum class TEnableOff : uint8_t {
  Uncertain,     // nothing more is sent; the data turn 64 and "Connected" false
  UncertainConnected,  // the same, "Connected" left as it was
  KeepsQuality,  // nothing more is sent; the data keep their last value and quality
  NoEnableTag,   // the kind has no "Enable" tag to write
};

// The line a kind's peer sits on.
enum class TLine : uint8_t { None, Pty, Tcp };

// What the suite hands a row to make its device element.
struct TDeviceArgs {
  std::string Name;      // the device's name
  std::string Main;      // the main channel's name
  std::string Reserve;   // the reserve channel's name; empty for none
  uint32_t Period = 0;   // ms, of every block the suite polls
  uint32_t TryCount = 0; // repeats after a failed exchange
};

// A kind's peer as the cases drive it: a simulator of the kit on its line, or an outside
// program (an SNMP agent, the service manager on a private bus).
class TPeer {
 public:
  virtual ~TPeer() = default;
  // The <channel> element that reaches the peer; empty for a kind that needs none.
  virtual std::string ChannelXml(const std::string& AName, uint32_t ATimeoutMs) const = 0;
  // Outside peers know None and Silent only.
  virtual void SetFault(sim::TFault AFault) = 0;
  // The line goes: the port or the connection fails.
  virtual void Drop() = 0;
  virtual size_t RequestCount() const = 0;
  virtual size_t HostileAnswers() const { return 0; }
  // The TCP port of a peer the configuration names outside its channels; 0 for the rest.
  virtual uint16_t Port() const { return 0; }
};

struct TKindRow {
  std::string Name;  // the test's name: letters and digits
  TLine Line = TLine::None;
  // The <device> element of a device of this kind with the given settings; the blocks the
  // suite does not need stay disabled. Null for a device every configuration has.
  std::function<std::string(const TDeviceArgs&)> DeviceXml;
  // The name of that built-in device (when DeviceXml is null).
  std::string BuiltInName;
  // Sections of the configuration besides the channels and devices (the OPC connections),
  // given the peer's Port().
  std::function<std::string(uint16_t APeerPort)> SectionsXml;
  // The kind's simulator: variant 0 serves the main line, variant 1 the reserve line with
  // other values. Null for a kind with no peer.
  std::function<std::shared_ptr<sim::TProtocol>(int AVariant)> Simulator;
  // Or an outside program as the peer (main line only).
  std::function<std::unique_ptr<TPeer>()> OutsidePeer;
  // A tag the simulator's answer fills, and its value for each variant (null: any value).
  std::string ValueTag;
  std::function<bool(const Value& AValue, int AVariant)> IsExpected;
  // With no peer the value arrives by a client's write of WriteValue to the value tag.
  bool ValueByWrite = false;
  // A tag a client may write, with a value to write.
  std::string WriteTag;
  Value WriteValue;
  // The quality a silent peer leaves after the try count: 24, or 8 for a kind whose
  // protocol says "not connected" for silence.
  uint16_t SilentQuality = 24;
  // Why a silent peer does not move the kind to its reserve line; empty: it does.
  std::string SilenceKeepsTheLine;
  // What Enable off does, and why when the data do not turn uncertain.
  TEnableOff EnableOff = TEnableOff::Uncertain;
  std::string EnableOffReason;
  // The kind's switch-off step acts only while "Connected" is true: a device already silent
  // keeps its failure quality when polling is switched off.
  bool SwitchOffNeedsConnection = false;
  // The hostile replies its protocol can tell apart.
  std::vector<sim::TFault> Hostile;
  unsigned Cases = 0;
  // How long the first good value may take after the engine starts.
  std::chrono::milliseconds FirstValueLimit = std::chrono::seconds(10);
  // A kind that waits on after a failure or a change of line before it reads again (the UPI
  // password's period) moves the engine's clock past that wait when the device shows it;
  // called now and then while the suite waits for values again.
  std::function<void(TEngine& AEngine, TDevice& ADevice)> PassWait;
  // Known gaps: the case is skipped with the reason until the driver is mended.
  std::map<TCase, std::string> Gaps;
  // A test kind's registration with the device factory (run before the configuration loads).
  std::function<void()> Register;
  // Undoes what Register started that must end before the engine goes (after its stop).
  std::function<void()> Unregister;
};

inline void PrintTo(const TKindRow& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// Every row: the kinds that exist.
const std::vector<TKindRow>& KindRows();

}  // namespace zorvu::conformance
