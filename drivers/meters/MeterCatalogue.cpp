/*
 * Collects a meter kind's request blocks and catalogue rows. Block ids are 0-based positions in
 * FBlocks. Seal clears the name index and rebuilds it from every row added so far, so calling it
 * again adds no duplicates.
 */
#include "drivers/meters/MeterCatalogue.h"

namespace zorvu {

uint16_t TMercuryCatalogue::AddBlock(uint8_t ACmd, uint8_t AParam, uint16_t ASub, bool AEnergy, bool APowerThresh) {
  FBlocks.push_back({ACmd, AParam, ASub, AEnergy, APowerThresh});
  return static_cast<uint16_t>(FBlocks.size() - 1);
}

// Matches on command, parameter and sub-parameter only, so a reused block keeps the energy and
// threshold flags it was first made with.
uint16_t TMercuryCatalogue::BlockOf(uint8_t ACmd, uint8_t AParam, uint16_t ASub, bool AEnergy, bool APowerThresh) {
  // Rows of one block follow each other, so the last block is the usual answer.
  for (size_t i = FBlocks.size(); i-- > 0;) {
    const TMercuryBlockRequest& b = FBlocks[i];
    if (b.Cmd == ACmd && b.Param == AParam && b.SubParam == ASub) return static_cast<uint16_t>(i);
  }
  return AddBlock(ACmd, AParam, ASub, AEnergy, APowerThresh);
}

void TMercuryCatalogue::AddParam(TMercuryParam AParam) {
  if (AParam.Description.empty()) AParam.Description = AParam.Name;
  FParams.push_back(std::move(AParam));
}

void TMercuryCatalogue::Seal() {
  FIndex = ParamCatalogue<TMercuryParam>();
  for (const TMercuryParam& row : FParams) FIndex.Add(row);
}

}  // namespace zorvu
