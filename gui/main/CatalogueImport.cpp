/*
 * Turns device parameter catalogues into groups and tags of the configuration. A fixed table maps
 * each device type to an import routine. For catalogue devices, FamilyOf picks the first family
 * whose class test fits, and that family lists group names and builds the tags of one group. All
 * new tags go through JoinImportedTags, which turns dots into underscores, makes each name unique
 * in its group, sets the full name and hands the tag to the device. Abak sub-groups and the SEM-3
 * summator tree of counters, groups and channels have their own builders on top of the same join.
 */
#include "gui/main/CatalogueImport.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "drivers/abak/AbakDevice.h"
#include "drivers/abak/XParams.h"
#include "drivers/equipment/owen/OwenDevice.h"
#include "drivers/equipment/televac/TelevacDevice.h"
#include "drivers/flow/pulsar/PulsarDevice.h"
#include "drivers/flow/pulsar/PulsarModbusCounter.h"
#include "drivers/flow/vkt7/VKT7Device.h"
#include "drivers/flow/wake/Rt2010Device.h"
#include "drivers/meters/ElectricCounter.h"
#include "drivers/meters/mercury200/Mercury200Device.h"
#include "drivers/meters2/iec61107/Iec61107Device.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "drivers/modbus/ModbusDevice.h"
#include "gui/main/Clipboard.h"
#include "gui/main/DeviceCommands.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/ParamsDevice.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

namespace {

// Each device type has at most one row. ImportRoutineOf takes the first match and gives irNone to
// any type not listed.
constexpr TImportDispatchRow kDispatch[] = {
    {dtAbak, TImportRoutine::irAbak},
    {dtMercury230, TImportRoutine::irCatalogue},
    {dtPSCh405, TImportRoutine::irCatalogue},
    {dtPSCh405M, TImportRoutine::irCatalogue},
    {dtPSCh405D, TImportRoutine::irCatalogue},
    {dtPSCh405MD, TImportRoutine::irCatalogue},
    {dtPSCh405MK, TImportRoutine::irCatalogue},
    {dtPSCh405MN, TImportRoutine::irCatalogue},
    {dtSet4TM01, TImportRoutine::irCatalogue},
    {dtSet4TM02, TImportRoutine::irCatalogue},
    {dtSet4TM03, TImportRoutine::irCatalogue},
    {dtSet4TM02M, TImportRoutine::irCatalogue},
    {dtSet4TM03M, TImportRoutine::irCatalogue},
    {dtSeb1TM01, TImportRoutine::irCatalogue},
    {dtSeb1TM02, TImportRoutine::irCatalogue},
    {dtSeb1TM02D, TImportRoutine::irCatalogue},
    {dtSeb1TM02M, TImportRoutine::irCatalogue},
    {dtSeb1TM03, TImportRoutine::irCatalogue},
    {dtPulsarPulseCounter, TImportRoutine::irCatalogue},
    {dtPulsarV4, TImportRoutine::irCatalogue},
    {dtSANEXT, TImportRoutine::irCatalogue},
    {dtPulsarWC, TImportRoutine::irCatalogue},
    {dtPulsarModbusCounter, TImportRoutine::irCatalogue},
    {dtVKT7, TImportRoutine::irCatalogue},
    {dtMercury200, TImportRoutine::irCatalogue},
    {dtMercury203, TImportRoutine::irCatalogue},
    {dtMercury206, TImportRoutine::irCatalogue},
    {dtRT2010, TImportRoutine::irCatalogue},
    {dtTRM138, TImportRoutine::irCatalogue},
    {dtCE303, TImportRoutine::irCatalogue},
    {dtCC10, TImportRoutine::irCatalogue},
    {dtMX4A, TImportRoutine::irCatalogue},
    {dtCryoPump, TImportRoutine::irCatalogue},
    {dtBetarWater, TImportRoutine::irCatalogue},
    {dtGran101, TImportRoutine::irCatalogue},
    {dtGran301, TImportRoutine::irCatalogue},
    {dtSysInfo, TImportRoutine::irCatalogue},
    {dtSuperFlo21B, TImportRoutine::irCatalogue},
    {dtOPCDAServer, TImportRoutine::irOPCDA},
    {dtOPCUAServer, TImportRoutine::irOPCUA},
    {dtSEM3, TImportRoutine::irUPI},
};

// What one family knows: its group names and one group's tags, each bound as a new tag (the
// name still the catalogue's).
struct TFamily {
  TCatalogueFamilyKind Kind;
  // Matches decides membership. Groups and MakeTags cast to the family's class, so they may only
  // be called on a device that Matches accepted.
  std::function<bool(const TDevice&)> Matches;
  std::function<std::vector<std::string>(const TDevice&)> Groups;
  // The bool says whether a whole configuration is imported; of the builders here, only MeterTags
  // reads it.
  std::function<std::vector<std::unique_ptr<TTag>>(TDevice&, const std::string&, bool)> MakeTags;
};

template <class TClass>
bool Is(const TDevice& ADevice) {
  // A pointer cast yields null instead of throwing, so this is a plain class test.
  return dynamic_cast<const TClass*>(&ADevice) != nullptr;
}

template <class TClass>
std::vector<std::string> GroupsOf(const TDevice& ADevice) {
  // The cast is to a reference, which throws std::bad_cast for a device of another class. The
  // group names are copied into a new vector.
  const auto& groups = dynamic_cast<const TClass&>(ADevice).ParamsGroups();
  return {groups.begin(), groups.end()};
}

// The device's own tag class, bound by the family's call.
template <class TClass, class TTagClass, class TBind>
std::vector<std::unique_ptr<TTag>> TagsOf(TDevice& ADevice, const std::string& AGroup, TBind ABind) {
  std::vector<std::unique_ptr<TTag>> tags;
  // The list's name is not used; the tag gets its name from the bind call.
  for (const auto& [name, param] : dynamic_cast<TClass&>(ADevice).GetParamsList(AGroup)) {
    std::unique_ptr<TTag> tag = ADevice.CreateTag();
    auto* typed = dynamic_cast<TTagClass*>(tag.get());
    // A created tag of another class, or a list entry with no parameter, is skipped, so the result
    // can be shorter than the list.
    if (!typed || !param) continue;
    ABind(*typed, *param);
    tags.push_back(std::move(tag));
  }
  return tags;
}

// Parameter-list kinds: the tag's own BindParam (which also takes poll-once).
template <class TClass>
std::vector<std::unique_ptr<TTag>> ParamTags(TDevice& ADevice, const std::string& AGroup, bool) {
  return TagsOf<TClass, TParamTag>(ADevice, AGroup,
                                   [](TParamTag& ATag, const TParam& AParam) { ATag.BindParam(AParam, true); });
}

// The RT-2010's access follows its blocks: read and write, read only, else write only.
std::vector<std::unique_ptr<TTag>> Rt2010Tags(TDevice& ADevice, const std::string& AGroup, bool) {
  return TagsOf<TRT2010Device, TParamTag>(ADevice, AGroup, [](TParamTag& ATag, const TParam& AParam) {
    ATag.BindParam(AParam, true);
    // A parameter with only a read block gets atRead, one with both gets atFull, and one with
    // neither gets atWrite.
    ATag.SetAccessType(AParam.ReadBlock() && AParam.WriteBlock() ? atFull : AParam.ReadBlock() ? atRead : atWrite);
  });
}

// Meters: filled field by field; a full configuration names each tag by its description.
std::vector<std::unique_ptr<TTag>> MeterTags(TDevice& ADevice, const std::string& AGroup, bool AFullConfiguration) {
  return TagsOf<TElectricCounter, TMercuryTag>(
      ADevice, AGroup, [AFullConfiguration](TMercuryTag& ATag, const TMercuryParam& AParam) {
        ATag.SetIntName(AParam.FullName());
        // Example: a parameter with description "Energy" is named "Energy" in a full configuration
        // and by its IntName otherwise.
        ATag.SetName(AFullConfiguration ? AParam.Description : AParam.IntName());
        ATag.SetDescription(AParam.Description);
        ATag.SetvType(AParam.vType);
        ATag.SetAccessType(AParam.ReadOnly ? atRead : atFull);
        ATag.SetAccessLevel(AParam.AccessLevel);
      });
}

std::vector<std::unique_ptr<TTag>> Merc200Tags(TDevice& ADevice, const std::string& AGroup, bool) {
  return TagsOf<TMercury20x, TMerc200Tag>(ADevice, AGroup, [](TMerc200Tag& ATag, const TMerc200Param& AParam) {
    ATag.SetIntName(ParamCatalogue<TMerc200Param>::FullName(AParam));
    ATag.SetName(AParam.Name);
    ATag.SetDescription(AParam.Description);
    ATag.SetvType(AParam.VType);
    ATag.SetAccessType(static_cast<TTagAccessType>(AParam.Access));
  });
}

std::vector<std::unique_ptr<TTag>> PulsarModbusTags(TDevice& ADevice, const std::string& AGroup, bool) {
  return TagsOf<TPulsarModbusCounter, TPulsarModbusTag>(
      ADevice, AGroup, [](TPulsarModbusTag& ATag, const TPulsarModbusParam& AParam) {
        ATag.BindParam(AParam, true);
        ATag.SetName(AParam.Name);
        ATag.SetDescription(AParam.Description);
      });
}

std::vector<std::unique_ptr<TTag>> Vkt7Tags(TDevice& ADevice, const std::string& AGroup, bool) {
  return TagsOf<TVKT7Device, TVKT7Tag>(ADevice, AGroup,
                                       [](TVKT7Tag& ATag, TVKT7Param& AParam) { ATag.BindParam(AParam, true); });
}

std::vector<std::unique_ptr<TTag>> Iec61107Tags(TDevice& ADevice, const std::string& AGroup, bool) {
  return TagsOf<TIEC61107Device, TIEC61107Tag>(
      ADevice, AGroup, [](TIEC61107Tag& ATag, const TIEC61107Param& AParam) { ATag.BindParam(AParam, true); });
}

// In the order the group picker tests the classes: subclasses before TParamsDevice.
const std::vector<TFamily>& Families() {
  // Built once on the first call and kept for the program's life, so the pointers FamilyOf returns
  // stay valid.
  static const std::vector<TFamily> families = {
      {TCatalogueFamilyKind::cfElectricCounter, Is<TElectricCounter>, GroupsOf<TElectricCounter>, MeterTags},
      {TCatalogueFamilyKind::cfPulsar, Is<TPulsarDevice>, GroupsOf<TParamsDevice>, ParamTags<TParamsDevice>},
      {TCatalogueFamilyKind::cfPulsarModbus, Is<TPulsarModbusCounter>, GroupsOf<TPulsarModbusCounter>,
       PulsarModbusTags},
      {TCatalogueFamilyKind::cfVKT7, Is<TVKT7Device>, GroupsOf<TVKT7Device>, Vkt7Tags},
      {TCatalogueFamilyKind::cfMercury20x, Is<TMercury20x>, GroupsOf<TMercury20x>, Merc200Tags},
      {TCatalogueFamilyKind::cfRT2010, Is<TRT2010Device>, GroupsOf<TParamsDevice>, Rt2010Tags},
      {TCatalogueFamilyKind::cfOwen, Is<TOwenDevice>, GroupsOf<TParamsDevice>, ParamTags<TParamsDevice>},
      {TCatalogueFamilyKind::cfIEC61107, Is<TIEC61107Device>, GroupsOf<TIEC61107Device>, Iec61107Tags},
      {TCatalogueFamilyKind::cfTelevac, Is<TTelevacDevice>, GroupsOf<TParamsDevice>, ParamTags<TParamsDevice>},
      {TCatalogueFamilyKind::cfParams, Is<TParamsDevice>, GroupsOf<TParamsDevice>, ParamTags<TParamsDevice>},
  };
  return families;
}

const TFamily* FamilyOf(const TDevice& ADevice) {
  // The first match wins, and a device of no listed class gets null.
  for (const TFamily& family : Families())
    if (family.Matches(ADevice)) return &family;
  return nullptr;
}

bool GroupNamed(const TGroupList& AList, const std::string& AFullName) {
  // Full names are compared, so the same short name under another parent is no clash.
  for (int i = 0; i < AList.Count(); ++i)
    if (AList.GetItem(i)->FullName() == AFullName) return true;
  return false;
}

std::string TagFullName(const TDevice& ADevice, const TGroup* AGroup, const std::string& AName) {
  // Device "D", group full name "G" and tag "T" give "D.G.T"; without a group the result is "D.T".
  return AGroup ? ADevice.FullName() + "." + AGroup->FullName() + "." + AName : ADevice.FullName() + "." + AName;
}

}  // namespace

std::span<const TImportDispatchRow> ImportDispatchTable() { return kDispatch; }

// The tags join the device one by one, as a tag added on its own does; a Modbus-planned kind
// plans its read blocks once at the end.
std::vector<TTag*> JoinImportedTags(TDevice& ADevice, TGroup* AGroup, std::vector<std::unique_ptr<TTag>> ATags) {
  std::vector<TTag*> added;
  const bool modbus = dynamic_cast<TModbusDevice*>(&ADevice) != nullptr;
  // The names the group holds, gathered once: a whole configuration makes thousands of tags.
  std::set<std::string> names;
  // Only tags of the same group are gathered, because names need to be unique only within one
  // group.
  for (int i = 0; i < ADevice.Tags().Count(); ++i)
    if (const TTag* tag = ADevice.Tags().GetItem(i); tag->Group() == AGroup) names.insert(tag->Name());
  for (std::unique_ptr<TTag>& tag : ATags) {
    tag->SetGroup(AGroup);
    // ImportedName runs before the uniqueness test, so the test sees the name the tag will really
    // carry.
    tag->SetName(MakeCopyName(ImportedName(tag->Name()),
                              [&](const std::string& ACandidate) { return names.count(ACandidate) > 0; }));
    // Each name is added as it is given, so two imported tags with the same name in one batch also
    // end up with different names.
    names.insert(tag->Name());
    tag->SetFullName(TagFullName(ADevice, AGroup, tag->Name()));
    // The pointer is taken before ownership moves into the device.
    added.push_back(tag.get());
    // Modbus devices take each tag through InsertTag, and their read blocks are replanned once
    // after the loop.
    if (modbus)
      ADevice.InsertTag(std::move(tag));
    else
      ADevice.AddTag(std::move(tag));
  }
  if (modbus) ReplanBlocks(ADevice);
  return added;
}


// A linear search of the dispatch table; types not listed give irNone.
TImportRoutine ImportRoutineOf(TDeviceType AType) {
  for (const TImportDispatchRow& row : kDispatch)
    if (row.Type == AType) return row.Routine;
  return TImportRoutine::irNone;
}

bool CatalogueFamilyOf(const TDevice& ADevice, TCatalogueFamilyKind& AFamily) {
  const TFamily* family = FamilyOf(ADevice);
  // AFamily is left untouched when no family matches.
  if (family) AFamily = family->Kind;
  return family != nullptr;
}

std::vector<std::string> ParamsGroupNames(const TDevice& ADevice) {
  const TFamily* family = FamilyOf(ADevice);
  // A device of no family gets an empty list.
  return family ? family->Groups(ADevice) : std::vector<std::string>();
}

std::string ImportedName(const std::string& AText) {
  std::string name = AText;
  // Dots separate device, group and tag in full names, so a catalogue name "P.1" becomes "P_1".
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

void MakeGroupNameUnique(const TDevice& ADevice, TGroup& AGroup, bool ASystemGroups) {
  // Checked against both lists until neither holds the name: a name made free of a system
  // group may meet a copy made earlier.
  auto taken = [&] {
    return GroupNamed(ADevice.Groups(), AGroup.FullName()) ||
           (ASystemGroups && GroupNamed(ADevice.SystemGroups(), AGroup.FullName()));
  };
  while (taken()) AGroup.SetName(COPY_PREFIX + AGroup.Name());
}

TGroup* AddCatalogueGroup(TDevice& ADevice, TGroup* AParent, const std::string& AGroupName, bool AFullConfiguration) {
  const TFamily* family = FamilyOf(ADevice);
  if (!family) return nullptr;
  // The plain-parameters family takes the group the device itself creates; every other family gets
  // a TGroup built with true.
  std::unique_ptr<TGroup> group = family->Kind == TCatalogueFamilyKind::cfParams ? ADevice.CreateGroup(AParent)
                                                                                : std::make_unique<TGroup>(true);
  group->SetName(ImportedName(AGroupName));
  group->SetParent(AParent);
  // The name is made unique before the group joins the list, so the group never meets its own
  // name.
  MakeGroupNameUnique(ADevice, *group);
  TGroup* added = group.get();
  ADevice.Groups().Add(std::move(group));
  // MakeTags gets the group name as the catalogue knows it; the new group may carry an underscored
  // or prefixed name. The group is added first, so the tags join a group already in the device.
  JoinImportedTags(ADevice, added, family->MakeTags(ADevice, AGroupName, AFullConfiguration));
  return added;
}

TGroup* AddAbakSubGroup(TAbakDevice& ADevice, TGroup* AParent, TSubGroup& ASubGroup, const std::string* AName) {
  auto group = std::make_unique<TGroup>(true);
  // AName, when given, is used in place of the sub-group's caption.
  group->SetName(ImportedName(AName ? *AName : ASubGroup.Caption()));
  group->SetParent(AParent);
  TGroup* added = group.get();
  ADevice.Groups().Add(std::move(group));
  std::vector<TXParam*> params;
  // The sub-group's parameters are gathered into a plain vector, because AddAbakTags takes that
  // form.
  for (int i = 0; i < ASubGroup.Params().Count(); ++i) params.push_back(ASubGroup.Params().GetItem(i));
  AddAbakTags(ADevice, added, params);
  return added;
}

std::vector<TTag*> AddAbakTags(TAbakDevice& ADevice, TGroup* AGroup, const std::vector<TXParam*>& AParams) {
  std::vector<std::unique_ptr<TTag>> tags;
  for (TXParam* param : AParams) {
    // A null parameter, or a created tag that is no TAbakTag, is skipped.
    if (!param) continue;
    std::unique_ptr<TTag> tag = ADevice.CreateTag();
    auto* abak = dynamic_cast<TAbakTag*>(tag.get());
    if (!abak) continue;
    abak->SetAbakOwner(&ADevice);
    abak->SetParam(param);
    // The parameter's tag name is only a start; JoinImportedTags then replaces its dots and makes
    // it unique.
    abak->SetName(param->Tag());
    tags.push_back(std::move(tag));
  }
  return JoinImportedTags(ADevice, AGroup, std::move(tags));
}

std::vector<TXParam*> AbakParamsInGroup(const TAbakDevice& ADevice, const TGroup* AGroup) {
  std::vector<TXParam*> params;
  const TTagsList& tags = ADevice.Tags();
  for (int i = 0; i < tags.Count(); ++i)
    if (const auto* tag = dynamic_cast<const TAbakTag*>(tags.GetItem(i)); tag && tag->Group() == AGroup && tag->Param())
      params.push_back(tag->Param());
  return params;
}

namespace {

TGroup* AddUpiGroup(TDevice& ADevice, TGroup* AParent, const std::string& AName) {
  std::unique_ptr<TGroup> group = ADevice.CreateGroup(AParent);
  group->SetName(ImportedName(AName));
  group->SetParent(AParent);
  // false: only the device's user groups are checked for a clash, not its system groups.
  MakeGroupNameUnique(ADevice, *group, false);
  TGroup* added = group.get();
  ADevice.Groups().Add(std::move(group));
  return added;
}

}  // namespace

std::vector<TGroup*> AddUpiCounters(TUPIDevice& ADevice, TGroup* AParent, bool AAll) {
  std::vector<TGroup*> made;
  const TUpiUspd* uspd = ADevice.Uspd();
  // A device with no summator data makes nothing and returns an empty list.
  if (!uspd) return made;
  // A level not taken leaves its content to the level above.
  auto level = [&](TGroup* AAbove, const TUpiItem& AItem, const std::string& AName) {
    // A level that is not selected returns AAbove. With AAll false and the summator not selected,
    // top is AParent, so each selected counter's group goes straight under AParent.
    if (!AAll && !AItem.Selected()) return AAbove;
    TGroup* group = AddUpiGroup(ADevice, AAbove, AName);
    // made holds only the groups created directly under AParent, whichever level they come from.
    if (AAbove == AParent) made.push_back(group);
    return group;
  };
  const std::string type = ADevice.GetDeviceTypeString();
  // The summator level is named by the device type, followed by the object name in parentheses
  // when there is one.
  TGroup* top = level(AParent, *uspd, uspd->ObjectName.empty() ? type : fmt::format("{} ({})", type, uspd->ObjectName));
  for (const auto& [number, counter] : uspd->Counters()) {
    TGroup* counterGroup = level(top, *counter, fmt::format("{} ({})", counter->Name(), counter->Serial));
    for (const auto& group : counter->Groups()) {
      TGroup* channelsGroup = level(counterGroup, *group, group->Name());
      std::vector<std::unique_ptr<TTag>> tags;
      for (const auto& channel : group->Channels()) {
        // Unselected channels are skipped unless AAll is set.
        if (!AAll && !channel->Selected()) continue;
        std::unique_ptr<TTag> tag = ADevice.CreateTag();
        if (auto* upi = dynamic_cast<TUPITag*>(tag.get())) {
          upi->BindParam(*channel);
          tags.push_back(std::move(tag));
        }
      }
      // Tags are joined one channel group at a time, and each keeps the name its BindParam gave,
      // made unique in that group.
      JoinImportedTags(ADevice, channelsGroup, std::move(tags));
    }
  }
  return made;
}

}  // namespace zorvu::gui
