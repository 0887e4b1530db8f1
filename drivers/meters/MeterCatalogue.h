#pragma once
// The catalogue of an electricity-meter kind: rows (TMercuryParam) grouped by name, each read
// by one request block named by its id. Built once per kind from compiled-in tables and
// shared by every device of the kind; a device keeps only the states of the blocks.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/ParamCatalogue.h"

namespace zorvu {

enum TMercuryAccess : uint8_t { maUser = 0, maAdmin = 1 };

// One catalogue row.
struct TMercuryParam {
  std::string Group;        // GroupName
  std::string Name;         // IntName
  std::string Description;
  TMercuryAccess AccessLevel = maUser;
  uint16_t BlockId = 0;     // index into the catalogue's blocks
  uint16_t vType = 0;
  uint8_t Index = 0;
  uint8_t SubIndex = 0;
  bool ReadOnly = true;

  const std::string& GroupName() const { return Group; }
  const std::string& IntName() const { return Name; }
  std::string FullName() const { return Group + "." + Name; }
};

// The request a block sends.
struct TMercuryBlockRequest {
  uint8_t Cmd = 0;
  uint8_t Param = 0;
  uint16_t SubParam = 0xFFFF;  // none
  bool Energy = false;         // scaled with the transformer ratios
  bool PowerThreshHold = false;  // a power threshold: needs the constant and the integration time
};

class TMercuryCatalogue {
 public:
  // Appends a block; its id.
  uint16_t AddBlock(uint8_t ACmd, uint8_t AParam, uint16_t ASub, bool AEnergy, bool APowerThresh = false);
  // The id of the block of that request, made when it is new.
  uint16_t BlockOf(uint8_t ACmd, uint8_t AParam, uint16_t ASub, bool AEnergy, bool APowerThresh = false);
  void AddParam(TMercuryParam AParam);
  // Call once every row is in: builds the groups and the full-name index.
  void Seal();

  const std::vector<TMercuryBlockRequest>& Blocks() const { return FBlocks; }
  const std::vector<std::string>& ParamsGroups() const { return FIndex.Groups(); }
  size_t Count() const { return FParams.size(); }
  // The first row of that full name; nullptr when none.
  const TMercuryParam* FindParam(const std::string& AFullName) const { return FIndex.FindParam(AFullName); }
  // nullptr outside 0 .. Count()-1.
  const TMercuryParam* GetParam(int AIndex) const {
    return AIndex < 0 || static_cast<size_t>(AIndex) >= FParams.size() ? nullptr : &FParams[AIndex];
  }
  // The rows of that group in catalogue order, each with its IntName.
  std::vector<std::pair<std::string, const TMercuryParam*>> GetParamsList(const std::string& AGroup) const {
    return FIndex.GetParamsList(AGroup);
  }
  // Rows of a group (the golden counts of a kind).
  size_t GroupCount(const std::string& AGroup) const { return FIndex.GetParamsList(AGroup).size(); }

 private:
  std::vector<TMercuryBlockRequest> FBlocks;
  std::vector<TMercuryParam> FParams;
  ParamCatalogue<TMercuryParam> FIndex;
};

}  // namespace zorvu
