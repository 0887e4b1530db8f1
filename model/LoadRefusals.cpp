/*
 * Each TLoadRefusals becomes the calling thread's collector and puts back the previous one when
 * destroyed, so collections nest. LogRefusal logs unless the innermost collection is quiet, and
 * adds the line to that collection.
 */
#include "model/LoadRefusals.h"

#include <fmt/format.h>

#include "foundation/Logs.h"

namespace zorvu {

namespace {
thread_local TLoadRefusals* GCollecting = nullptr;
}  // namespace

TLoadRefusals::TLoadRefusals(TMode AMode) : FMode(AMode), FPrevious(GCollecting) { GCollecting = this; }

TLoadRefusals::~TLoadRefusals() { GCollecting = FPrevious; }

void LogRefusal(const std::string& ALine, const std::string& AShown) {
  if (!GCollecting || GCollecting->FMode == TLoadRefusals::lrLogged) AddLog(ALine);
  if (GCollecting) GCollecting->FLines.push_back(AShown.empty() ? ALine : AShown);
}

std::string RefusalLines(const std::vector<std::string>& ALines, const std::string& ASeparator) {
  std::string text;
  // Example: 25 lines give the first 20, then the REFUSED_MORE text with 5.
  for (size_t i = 0; i < ALines.size() && i < REFUSED_SHOWN; ++i) text += ASeparator + ALines[i];
  if (ALines.size() > REFUSED_SHOWN)
    text += ASeparator + fmt::format(fmt::runtime(REFUSED_MORE), ALines.size() - REFUSED_SHOWN);
  return text;
}

}  // namespace zorvu
