#pragma once
// TCP channels and their worker started as the channel list starts them, with the manual
// clock, for the channel tests.
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "channels/EthernetThread.h"
#include "channels/TCPChannel.h"
#include "foundation/Clock.h"
#include "model/AppStateUnit.h"
#include "tests/integration/channels/TcpPeer.h"

namespace zorvu::test {

inline std::string Bytes(const TChannelTask& task) {
  auto reply = task.GetRecBuff();
  return std::string(reply.begin(), reply.end());
}

// The channels and their worker, started as the channel list starts them.
class TTcpRig {
 public:
  explicit TTcpRig(std::shared_ptr<TManualClock> clock) : FClock(std::move(clock)) {}
  ~TTcpRig() { Stop(); }
  // beforeStart sees the worker once the channels started, before it runs.
  void Start(std::initializer_list<TSocketChannel*> channels,
             const std::function<void(TEthernetThread&)>& beforeStart = {}) {
    FChannels.assign(channels);
    FWorker = FChannels.front()->CreateSharedWorker();
    for (TSocketChannel* channel : FChannels) FWorker->AddChannel(channel);
    for (TSocketChannel* channel : FChannels) channel->Start();
    AppState().SetRunning(true);
    if (beforeStart) beforeStart(static_cast<TEthernetThread&>(*FWorker));
    FWorker->Start();
  }
  void Stop() {
    FWorker.reset();
    for (TSocketChannel* channel : FChannels) channel->Stop();
    FChannels.clear();
    AppState().SetRunning(false);
  }
  // Moves time on; the channels' devices keep planning polls meanwhile.
  void Advance(uint64_t ms) {
    for (TSocketChannel* channel : FChannels) channel->AddExecuteTime(0);
    FClock->Advance(ms);
  }
  TChannelTask& NewTask() { return FTasks.emplace_back(); }
  TChannelTask& Queue(TChannel& channel, const std::string& frame) {
    TChannelTask& task = NewTask();
    task.SetSendBuff(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<uint32_t>(frame.size()));
    task.SetRecSize(0);
    task.SetActive(true);
    channel.ReadQueue().Add(&task);
    return task;
  }

 private:
  std::shared_ptr<TManualClock> FClock;
  std::vector<TSocketChannel*> FChannels;
  std::deque<TChannelTask> FTasks;  // outlive the run
  std::unique_ptr<IChannelsWorker> FWorker;
};

}  // namespace zorvu::test
