#pragma once
// TEthernetThread: the one thread that serves every TCP channel of a run. It runs a
// reactor loop; every cycle (1 ms apart) connects the client channels that are due and
// runs one pass of every TCP channel's worker in turn, and between cycles the reactor
// delivers the sockets' events (connect, data, close) on the same thread. The TCP
// servers of the server channels live on the same loop (TTCPServersList).
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "channels/Channel.h"
#include "channels/TCPServerUnit.h"
#include "foundation/ThreadUnit.h"
#include "platform/Reactor.h"

namespace zorvu {

class TSocketChannel;

class TEthernetThread : public TThreadEx, public IChannelsWorker {
 public:
  TEthernetThread();
  // Stops the loop, then gives the channels back (they keep nothing of the worker's).
  ~TEthernetThread() override;

  // A TCP channel (client or server); called before the channel starts.
  void AddChannel(TChannel* channel) override;
  void Start() override;
  // Ends the loop, disconnects the client channels and stops the servers; waits.
  void Stop() override;

  // The first channel whose connection is that socket; nil when none.
  TSocketChannel* FindChannelBySocket(int socket) const;
  TReactor& Reactor() { return FReactor; }
  // The servers of the server channels (made on first use).
  TTCPServersList& Servers();

 protected:
  void Execute() override;

 private:
  void Cycle();
  void ConnectChannels();
  // Once per run, on the worker after its loop or on the caller when the loop died.
  void Finish();

  TReactor FReactor;
  std::unique_ptr<TTCPServersList> FServers;
  std::vector<TSocketChannel*> FChannels;
  std::mutex FFinishLock;
  bool FFinished = false;
};

}  // namespace zorvu
