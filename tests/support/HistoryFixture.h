#pragma once
// What every archive-keeping device kind owes an OPC HDA client, as a parameterised
// fixture. A row makes a peer: the kind's configuration running with the program's item
// server, two history items of one device, a way to put rows into the device's archive
// (a simulator's store, or the fake device's table) and, where the peer can, a way to keep
// a request reading so that a cancel reaches it. The cases call the item server's history
// operations as the HDA server object and its HDA thread do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servers/opc/OpcItemServer.h"
#include "servers/opcda/HdaTasks.h"
#include "tests/support/FakeHistoryDevice.h"

namespace zorvu::test {

class IHistoryPeer {
 public:
  virtual ~IHistoryPeer() = default;
  // Two history item IDs of one device.
  virtual std::vector<std::string> Items() = 0;
  virtual void Fill(size_t AItem, const std::vector<TArchiveRow>& ARows) = 0;
  // Keeps the next request reading until released (false when the peer cannot).
  virtual bool Hold(bool AHold) = 0;
  virtual bool Reading() = 0;
  virtual int CancelsSeen() = 0;
  // Moves the peer's clock past any client wait (a silent device's request then fails).
  virtual void PassWaitLimit() = 0;
  virtual void SetSilent(bool ASilent) = 0;
};

struct THistoryRow {
  std::string Name;
  std::function<std::unique_ptr<IHistoryPeer>()> Make;
};
inline std::ostream& operator<<(std::ostream& AOut, const THistoryRow& ARow) { return AOut << ARow.Name; }

inline TDateTime ArchiveTime(int AHour, int AMinute = 0) { return EncodeDateTime(2026, 3, 1, AHour, AMinute, 0, 0); }

// One history read through the item server: values per item, errors, the result.
struct THistoryAnswer {
  HRESULT Result = E_FAIL;
  std::vector<HRESULT> Errors;
  std::vector<std::vector<std::pair<TDateTime, double>>> Values;
  std::vector<std::vector<uint32_t>> Qualities;
};

inline THistoryAnswer ReadHistory(IHistoryPeer& APeer, TDateTime AStart, TDateTime AEnd, uint32_t ACount,
                                  bool ABounds = false, const TCancelFlag& ACancel = nullptr) {
  TOpcItemServer& server = GetItemServer();
  std::vector<uint32_t> handles;
  for (const std::string& id : APeer.Items()) handles.push_back(server.GetItemHandle(id));
  const uint32_t n = static_cast<uint32_t>(handles.size());
  std::vector<OPCHDA_ITEM> items(n, OPCHDA_ITEM{});
  THistoryAnswer answer;
  answer.Errors.assign(n, S_OK);
  answer.Result = server.HDAReadRaw(AStart, AEnd, ACount, ABounds, n, handles.data(), items.data(),
                                    answer.Errors.data(), ACancel);
  for (const OPCHDA_ITEM& item : items) {
    answer.Values.emplace_back();
    answer.Qualities.emplace_back();
    for (uint32_t j = 0; j < item.dwCount; ++j) {
      answer.Values.back().emplace_back(FileTimeToDateTimeLocal(item.pftTimeStamps[j]),
                                        VariantToValue(item.pvDataValues[j]).AsDouble());
      answer.Qualities.back().push_back(item.pdwQualities[j]);
    }
  }
  FreeHdaItemArrays(n, items.data());
  return answer;
}

class HistoryConformance : public ::testing::TestWithParam<THistoryRow> {
 protected:
  void SetUp() override {
    Peer = GetParam().Make();
    ASSERT_TRUE(Peer);
    Peer->Fill(0, {{ArchiveTime(1), 1.5, 192}, {ArchiveTime(2), 2.5, 192}, {ArchiveTime(3), 3.5, 64}});
    Peer->Fill(1, {{ArchiveTime(2, 30), 7, 192}});
  }
  void TearDown() override { Peer.reset(); }

  std::unique_ptr<IHistoryPeer> Peer;
};

// The fake device as a peer: its own runtime, configuration, item server and device thread.
std::unique_ptr<IHistoryPeer> MakeFakeHistoryPeer();

}  // namespace zorvu::test
