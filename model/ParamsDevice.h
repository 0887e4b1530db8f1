#pragma once
// TParamsDevice: the base of drivers whose device offers a fixed catalogue of named
// parameters, each read by one request kind (a read block) and perhaps written by another
// (a write block). The driver declares the catalogue once (CreateParams); users bind tags
// to parameters by full name; at every start each tag joins the blocks of its parameter
// and a read block polls at the shortest period of its tags.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/Blocks.h"
#include "model/SimplePollDevice.h"

namespace zorvu {

class TParamBlock;

// One parameter of a catalogue.
class TParam {
 public:
  TParam(std::string AName, std::string AGroupName, std::string ADescription, uint16_t AType, int32_t AIndex,
         bool AReadOnly, bool APollOnce);
  // Drivers keep parameters of their own kinds in the catalogue.
  virtual ~TParam() = default;
  const std::string& Name() const { return FName; }
  const std::string& GroupName() const { return FGroupName; }
  const std::string& Description() const { return FDescription; }
  bool ReadOnly() const { return FReadOnly; }
  uint16_t vType() const { return FType; }
  int32_t Index() const { return FIndex; }
  bool PollOnce() const { return FPollOnce; }
  // The blocks belong to the device's block lists.
  TParamBlock* ReadBlock() const { return FReadBlock; }
  void SetReadBlock(TParamBlock* ABlock) { FReadBlock = ABlock; }
  TParamBlock* WriteBlock() const { return FWriteBlock; }
  void SetWriteBlock(TParamBlock* ABlock) { FWriteBlock = ABlock; }
  // "group.name", or the name alone without a group.
  std::string FullName() const;
  // Renames change the full name at once; a catalogue that looks names up by its list
  // (TParamsDevice::FirstParamWins) finds the parameter under the new name only.
  void SetName(std::string AName) { FName = std::move(AName); }
  void SetGroupName(std::string AGroupName) { FGroupName = std::move(AGroupName); }

 private:
  std::string FName;
  std::string FGroupName;
  std::string FDescription;
  bool FReadOnly = false;
  TParamBlock* FReadBlock = nullptr;
  TParamBlock* FWriteBlock = nullptr;
  uint16_t FType = 0;
  int32_t FIndex = 0;
  bool FPollOnce = false;
};

// The block class of parameter devices; drivers derive theirs from it.
class TParamBlock : public TBlock {};

// A tag bound to a parameter by its internal name (the parameter's full name).
class TParamTag : public TSimpleTag {
 public:
  TParam* Param() const { return FParam; }
  void SetParam(TParam* AParam) { FParam = AParam; }
  const std::string& InternalName() const { return FIntName; }
  void SetInternalName(const std::string& AName) { FIntName = AName; }

  // Takes the parameter's full name, type and access; a new tag also its name,
  // description and poll-once flag. The parameter itself is resolved at start.
  virtual void BindParam(const TParam& AParam, bool ANewTag);

  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  TParam* FParam = nullptr;
  std::string FIntName;
};

class TParamsDevice : public TSimplePollDevice {
 public:
  TParamsDevice();
  ~TParamsDevice() override;

  const std::vector<std::unique_ptr<TParam>>& Params() const { return FParams; }
  const std::vector<std::string>& ParamsGroups() const { return FParamsGroups; }

  // Empties the tag groups, the dictionary and the catalogue; drivers call it first and
  // then declare their blocks and parameters.
  virtual void CreateParams();
  // Empties the catalogue alone, keeping the groups and tags: a kind whose catalogue depends
  // on its settings builds it again after loading them. The tags lose their parameters.
  void ClearCatalogue();
  // The write block of the tag's parameter; none (and a device error line) for a tag
  // without parameter.
  virtual TBlock* GetTagWriteBlock(TParamTag* ATag);

  // Takes ownership; raises when a parameter of the same full name exists, unless the kind
  // lets the first of them win.
  TParam* AddParam(std::unique_ptr<TParam> AParam);
  // With FirstParamWins: the first parameter of that full name in catalogue order, by the
  // names the parameters have now.
  TParam* FindParam(const std::string& AFullName) const;
  TParam* GetParam(int AIndex) const;
  // The names of the parameters of exactly that group, each with its parameter, in
  // catalogue order.
  std::vector<std::pair<std::string, TParam*>> GetParamsList(const std::string& AGroupName) const;

  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TParamTag>(); }
  void StartBlocks() override;
  void ProcessWriteTasks() override;
  // The catalogue is declared once the kind's defaults and system tags are in place.
  void CreateSystemTags() override;

 protected:
  // A kind whose tables may name a parameter twice, or rename one, looks names up down the
  // list, first match winning; the others refuse a second name when it is declared.
  virtual bool FirstParamWins() const { return false; }

 private:
  std::vector<std::unique_ptr<TParam>> FParams;
  std::vector<std::string> FParamsGroups;
  std::map<std::string, TParam*> FDictionary;
};

}  // namespace zorvu
