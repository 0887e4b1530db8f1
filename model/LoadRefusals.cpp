#include "model/LoadRefusals.h"

#include "foundation/Logs.h"

namespace zorvu {

namespace {
thread_local TLoadRefusals* GCollecting = nullptr;
}  // namespace

TLoadRefusals::TLoadRefusals() : FPrevious(GCollecting) { GCollecting = this; }

TLoadRefusals::~TLoadRefusals() { GCollecting = FPrevious; }

void LogRefusal(const std::string& ALine) {
  AddLog(ALine);
  if (GCollecting) GCollecting->FLines.push_back(ALine);
}

}  // namespace zorvu
