#pragma once
// TEthernetServerChannel: a TCP server channel for devices that connect to us themselves
// (modems dialling in, say). Any number of clients may be connected: every request goes
// to all of them, and what any of them sends lands in the channel's one receive buffer,
// so the reply is whatever arrives until the line has been silent for Interval ms. The
// channel counts as connected while its server listens and at least one client is
// connected. The server lives on the TCP worker's loop, like the channel's pass.
#include <cstdint>
#include <memory>
#include <string>

#include "channels/TCPChannel.h"
#include "channels/TCPServerUnit.h"

namespace zorvu {

// The server channel's settings: the listening port and, optionally, the one local
// address to listen on (empty: every IPv4 address). Another address reopens the server.
class TEthServerBindSettings : public TEthServerSettings {
 public:
  void Assign(const TChannelSettings& source) override;
  bool IsSame(const TChannelSettings& other) override;

  const std::string& BindAddress() const { return FBindAddress; }
  void SetBindAddress(const std::string& value) { FBindAddress = value; }

 private:
  std::string FBindAddress;
};

class TEthernetServerChannel : public TSocketChannel {
 public:
  TEthernetServerChannel();
  ~TEthernetServerChannel() override;

  std::unique_ptr<TUniqueObject> CreateInstance() const override;
  void Assign(const TUniqueObject& source) override;

  uint16_t Port() const;
  void SetPort(uint16_t value);
  std::string BindAddress() const;
  void SetBindAddress(const std::string& value);

  // The channel's server between Start and the end of the TCP worker; nil otherwise.
  TTCPServer* Server() const { return FServer; }

  std::string GetShortDescription() const override;
  std::string GetAddress() const override;
  std::string GetChannelTypeString() const override { return "TCP server"; }

  void LoadSettings(TXmlNode node) override;
  void SaveSettings(INode& node) override;
  void Start() override;
  void ProcessQueue() override;

  bool Connect() override;
  void Disconnect() override;
  bool SendRequest() override;

  void DetachWorker() override;
  // The server's sockets are served by their own handlers, never looked up by handle.
  int GetSocket() const override { return -1; }

 protected:
  std::unique_ptr<TChannelSettings> CreateSettings() const override;
  void SettingsChanged() override;

 private:
  void ServerClientConnect(TTCPServerClient& client);
  void ServerClientDisconnect(TTCPServerClient& client);
  void ServerError(const std::string& text);

  TTCPServer* FServer = nullptr;  // owned by the worker's server list
  std::string FServerLastError;
};

}  // namespace zorvu
