/*
 * Serves all socket channels from one thread through a reactor. Execute starts any servers, posts
 * the first Cycle and runs the reactor. Each Cycle connects the channels, runs one ProcessQueue
 * pass per channel and schedules itself again after 1 ms. Stop terminates the thread, stops the
 * reactor and joins it. Finish then disconnects the Ethernet channels and stops the servers, and
 * it does this work only once.
 */
#include "channels/EthernetThread.h"

#include <fmt/format.h>

#include "channels/TCPChannel.h"
#include "foundation/Logs.h"

namespace zorvu {

TEthernetThread::TEthernetThread() = default;

TEthernetThread::~TEthernetThread() {
  Stop();
  // Channels are detached only after the thread has stopped, so no pass can still be using them.
  for (TSocketChannel* channel : FChannels) channel->DetachWorker();
  FServers.reset();
}

void TEthernetThread::AddChannel(TChannel* channel) {
  auto* socketChannel = dynamic_cast<TSocketChannel*>(channel);
  // Channels that are not socket channels are ignored.
  if (!socketChannel) return;
  FChannels.push_back(socketChannel);
  socketChannel->AttachWorker(*this);
}

TTCPServersList& TEthernetThread::Servers() {
  // Created on first use and bound to this thread's reactor.
  if (!FServers) FServers = std::make_unique<TTCPServersList>(FReactor);
  return *FServers;
}

TSocketChannel* TEthernetThread::FindChannelBySocket(int socket) const {
  for (TSocketChannel* channel : FChannels)
    if (channel->GetSocket() == socket) return channel;
  return nullptr;
}

void TEthernetThread::Start() { TThreadEx::Start(); }

void TEthernetThread::Stop() {
  Terminate();
  // Ends Run after the handler that runs now (or at once when it has not begun).
  FReactor.Stop();
  WaitFor();
  // Called here as well because Execute skips Finish when its loop throws; the FFinished flag
  // turns a second call into a no-op.
  Finish();
}

void TEthernetThread::Execute() {
  TThreadEx::Execute();
  AddLog("Запуск потока управления TCP каналами");
  try {
    if (FServers) FServers->Start();
    FReactor.Post([this] { Cycle(); });
    FReactor.Run();
  } catch (const std::exception& e) {
    AddLog(std::string("Ошибка в потоке управления TCP каналами: ") + e.what());
    throw;
  }
  Finish();
  AddLog("Останов потока управления TCP каналами");
}

void TEthernetThread::Cycle() {
  // A cycle that finds the thread terminated does not schedule another one.
  if (Terminated()) return;
  ConnectChannels();
  for (TSocketChannel* channel : FChannels) channel->ProcessQueue();
  FReactor.AddTimer(1, [this] { Cycle(); });
}

void TEthernetThread::ConnectChannels() {
  for (TSocketChannel* channel : FChannels) channel->ConnectChannel();
}

void TEthernetThread::Finish() {
  std::lock_guard<std::mutex> lock(FFinishLock);
  if (FFinished) return;
  FFinished = true;
  for (TSocketChannel* channel : FChannels)
    if (channel->ChannelType() == ctEthernet) channel->Disconnect();
  if (FServers) FServers->Stop();
}

}  // namespace zorvu
