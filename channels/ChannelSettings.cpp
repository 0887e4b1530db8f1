/*
 * Copying and comparison for the settings chain. Each override first calls its base, then casts
 * the other object to its own class and touches its own fields only when the cast succeeds. IsSame
 * also sets FNeedReconect: the base clears it, the serial kind sets it on a port name change, the
 * socket kind on a port change, and the client kind adds host or IPv4 changes. An object of
 * another class is never the same and always needs a reconnect.
 */
#include "channels/ChannelSettings.h"

namespace zorvu {

void TChannelSettings::Assign(const TChannelSettings& s) {
  FTimeout = s.FTimeout;
  FDelay = s.FDelay;
  FInterval = s.FInterval;
  FEnableDevices = s.FEnableDevices;
  FEnableDisconnect = s.FEnableDisconnect;
}

bool TChannelSettings::IsSame(const TChannelSettings& other) {
  // Cleared on every comparison, so a verdict from an earlier call does not linger.
  FNeedReconect = false;
  // EnableDevices and EnableDisconnect are not compared, so a change of only these counts as the
  // same.
  return FTimeout == other.FTimeout && FDelay == other.FDelay && FInterval == other.FInterval;
}

void TSerialSettings::Assign(const TChannelSettings& source) {
  TChannelSettings::Assign(source);
  const auto* s = dynamic_cast<const TSerialSettings*>(&source);
  if (!s) return;
  FLine.SetPortName(s->FLine.PortName());
  FLine.Assign(s->FLine);
}

bool TSerialSettings::IsSame(const TChannelSettings& other) {
  bool same = TChannelSettings::IsSame(other);
  const auto* s = dynamic_cast<const TSerialSettings*>(&other);
  if (!s) {
    FNeedReconect = true;
    return false;
  }
  // With "COM1" against "COM2" this is true, and IsSame is false even when all timings match.
  FNeedReconect = FLine.PortName() != s->FLine.PortName();
  return same && !FNeedReconect && FLine.Compare(s->FLine);
}

void TSocketSettings::Assign(const TChannelSettings& source) {
  TChannelSettings::Assign(source);
  const auto* s = dynamic_cast<const TSocketSettings*>(&source);
  if (!s) return;
  FPort = s->FPort;
  SetInactiveTime(s->InactiveTime());
}

bool TSocketSettings::IsSame(const TChannelSettings& other) {
  bool same = TChannelSettings::IsSame(other);
  const auto* s = dynamic_cast<const TSocketSettings*>(&other);
  if (!s) {
    FNeedReconect = true;
    return false;
  }
  FNeedReconect = FPort != s->FPort;
  return same && !FNeedReconect && InactiveTime() == s->InactiveTime();
}

void TEthSettings::Assign(const TChannelSettings& source) {
  TSocketSettings::Assign(source);
  const auto* s = dynamic_cast<const TEthSettings*>(&source);
  if (!s) return;
  FHost = s->FHost;
  FReconnectPeriod = s->FReconnectPeriod;
  FIPv4 = s->FIPv4;
  FPing = s->FPing;
}

bool TEthSettings::IsSame(const TChannelSettings& other) {
  bool same = TSocketSettings::IsSame(other);
  const auto* s = dynamic_cast<const TEthSettings*>(&other);
  if (!s) {
    FNeedReconect = true;
    return false;
  }
  // The OR keeps the socket's port verdict: an equal port but a different host still needs a
  // reconnect.
  FNeedReconect = FNeedReconect || FHost != s->FHost || FIPv4 != s->FIPv4;
  // A different reconnect period makes the copies differ without asking for a reconnect.
  return same && !FNeedReconect && FReconnectPeriod == s->FReconnectPeriod;
}

}  // namespace zorvu
