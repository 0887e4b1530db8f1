#pragma once
// Tag groups and tags made from what a device kind knows of its parameters: the dispatch of
// the two commands ("Добавить группу с параметрами", "Добавить всю конфигурацию") by device
// kind, the catalogue families with their group lists and tag makers, the ABAK+ register map,
// and the naming rules of what they make. Headless: the window's commands add the tree nodes.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/DeviceTypes.h"

namespace zorvu {
class TAbakDevice;
class TDevice;
class TGroup;
class TSubGroup;
class TTag;
class TUPIDevice;
class TXParam;
}  // namespace zorvu

namespace zorvu::gui {

// The routine a kind's commands take.
enum class TImportRoutine { irNone, irAbak, irCatalogue, irOPCDA, irOPCUA, irUPI };

struct TImportDispatchRow {
  TDeviceType Type;
  TImportRoutine Routine;
};
std::span<const TImportDispatchRow> ImportDispatchTable();
TImportRoutine ImportRoutineOf(TDeviceType AType);

// The families of the catalogue routine, in the order the group picker tests them.
enum class TCatalogueFamilyKind {
  cfElectricCounter,
  cfPulsar,
  cfPulsarModbus,
  cfVKT7,
  cfMercury20x,
  cfRT2010,
  cfOwen,
  cfIEC61107,
  cfTelevac,
  cfParams,
};
// The device's family; false for a device of none.
bool CatalogueFamilyOf(const TDevice& ADevice, TCatalogueFamilyKind& AFamily);
// The names of the device's parameter groups, in catalogue order (none for another class).
std::vector<std::string> ParamsGroupNames(const TDevice& ADevice);

// A name made from a catalogue text, a description, an ABAK+ caption or a browse id: "."
// joins full names, so it becomes "_".
std::string ImportedName(const std::string& AText);
// The "Копия " rule of a new tag group: while the device's groups (or, with ASystemGroups, its
// system groups) hold the group's full name, "Копия " goes in front.
void MakeGroupNameUnique(const TDevice& ADevice, TGroup& AGroup, bool ASystemGroups = true);

// The makers below name each new tag by the copy-naming rule when its group already holds
// the name, and set its full name at once.

// New tags joining AGroup one by one: each named by ImportedName and the copy rule, its full
// name set; a Modbus-planned kind plans its read blocks once at the end.
std::vector<TTag*> JoinImportedTags(TDevice& ADevice, TGroup* AGroup, std::vector<std::unique_ptr<TTag>> ATags);

// One catalogue group as a new tag group under AParent (null: top level), one tag per
// parameter, each bound as a new tag. Electricity meters name their tags by description in a
// full configuration, by the parameter's name otherwise. The device's tag names are not
// rebuilt here. Null when the device has no catalogue family.
TGroup* AddCatalogueGroup(TDevice& ADevice, TGroup* AParent, const std::string& AGroupName, bool AFullConfiguration);

// A subgroup of the ABAK+ map as a new group under AParent, named by AName or else the
// subgroup's caption, not made unique; one ABAK+ tag per parameter, full names set at once.
TGroup* AddAbakSubGroup(TAbakDevice& ADevice, TGroup* AParent, TSubGroup& ASubGroup, const std::string* AName = nullptr);
// A new ABAK+ tag for each parameter, in order, in AGroup.
std::vector<TTag*> AddAbakTags(TAbakDevice& ADevice, TGroup* AGroup, const std::vector<TXParam*>& AParams);
// The parameters of the device's ABAK+ tags in AGroup (the picker does not offer them again).
std::vector<TXParam*> AbakParamsInGroup(const TAbakDevice& ADevice, const TGroup* AGroup);

// A SEM-3 summator's stored structure under AParent, all of it or (AAll false) what the
// counters window marked selected: a group named by the device's type (and the summator's
// object name), one inside per counter, one per counter group, a tag per channel; a level not
// selected leaves its content to the level above. Each group is made unique against the
// device's groups only. The groups made directly under AParent; none without a structure.
std::vector<TGroup*> AddUpiCounters(TUPIDevice& ADevice, TGroup* AParent, bool AAll);

}  // namespace zorvu::gui
