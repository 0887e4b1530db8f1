#pragma once
// Forwarders: a client thread in the multithreaded apartment reaches an object of the
// single apartment (our own OPC DA server, whose objects live on the apartment loop)
// through a forwarder that runs every call on the object's loop and hands back the
// interfaces the call returns wrapped the same way. Objects of the calling thread, or of
// no apartment of ours, are used as they are.
#include "platform/com/ComBase.h"

namespace zorvu {

class IMainLoop;

// AObject as the calling thread should use it: a forwarder to ALoop when the object is
// ours and lives on another thread, else AObject itself. Takes over the reference.
ComPtr<IUnknown> ForwardToApartment(ComPtr<IUnknown> AObject, IMainLoop& ALoop);

// Live forwarders (tests check that none leaks).
int LiveForwarders();

}  // namespace zorvu
