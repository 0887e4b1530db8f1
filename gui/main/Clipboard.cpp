// Cut, copy and paste of devices, device groups, tag groups and tags, the naming rule of
// copies and the list of a device's tag names.
#include "gui/main/Clipboard.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeWidget>
#include <algorithm>
#include <map>
#include <typeinfo>

#include "drivers/enron/EnronDevice.h"
#include "drivers/meters/set/SetDevice.h"
#include "drivers/modbus/ModbusRegister.h"
#include "foundation/TextUtils.h"
#include "gui/main/DeviceCommands.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "gui/main/UiServices.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

namespace {

// A tag's name within its device: its group's full name and its own.
std::string TagPlace(const TTag& ATag) {
  // A tag with no group gives "." followed by its name. ClipItemOf builds a tag's key with this
  // function and FindClipTag matches against it, so both must keep using the same formula.
  return (ATag.Group() ? ATag.Group()->FullName() : std::string()) + "." + ATag.Name();
}

// This is a linear scan with exact comparison of full names, and the first match wins. AExcept
// lets a caller skip one group.
TGroup* FindGroupNamed(const TGroupList& AList, const std::string& AFullName, const TGroup* AExcept = nullptr) {
  for (int i = 0; i < AList.Count(); ++i)
    if (TGroup* group = AList.GetItem(i); group != AExcept && group->FullName() == AFullName) return group;
  return nullptr;
}

// Returns null when the device was deleted between copy and paste. That is how a stale clipboard
// entry is skipped.
TDevice* FindDeviceByIdentity(const TConfiguration& AConfig, const TGUID& AIdentity) {
  TDevicesList& devices = AConfig.DevicesList();
  for (int i = 0; i < devices.Count(); ++i)
    if (devices.GetDevice(i)->Identity() == AIdentity) return devices.GetDevice(i);
  return nullptr;
}

// PasteTags uses this to accept ABAK+ tags into these two kinds by converting them to the target's
// own tag type.
bool IsModbusPlanned(TDeviceType AType) { return AType == dtModbus || AType == dtSPT40Modbus; }

// One register address stepped by ACount; one past 65535 is not taken.
uint16_t StepAddress(uint16_t AAddress, int ACount) {
  // The sum is computed in int, so it cannot wrap. For example, 65530 + 2 gives 65532, but 65535 +
  // 1 = 65536 is over 0xFFFF, so the old address is returned.
  const int next = AAddress + ACount;
  return next > 0xFFFF ? AAddress : static_cast<uint16_t>(next);
}

// The next bit of a Bool in a register; after bit 15 bit 0 of the next register.
void StepBit(uint16_t& AAddress, uint8_t& ABit, int ACount) {
  // Only bit 15 rolls over. For example, address 10, bit 15, count 1 gives address 11, bit 0,
  // while address 10, bit 3 gives bit 4. At 65535 the step fails and both address and bit keep the
  // source's values.
  if (ABit > 14) {
    const uint16_t next = StepAddress(AAddress, ACount);
    if (next == AAddress) return;
    AAddress = next;
    ABit = 0;
  } else {
    ++ABit;
  }
}

}  // namespace

// ---------------------------------------------------------------- identities

TClipItem ClipItemOf(const TDevice& ADevice) { return {TClipKind::ckDevice, ADevice.Identity(), ADevice.FullName()}; }

// A device group has no device, so its identity is left empty and it is found again only by its
// full name.
TClipItem ClipItemOf(const TDeviceGroup& AGroup) { return {TClipKind::ckDeviceGroup, TGUID(), AGroup.FullName()}; }

TClipItem ClipItemOf(const TDevice& ADevice, const TGroup& ATagGroup) {
  return {TClipKind::ckTagGroup, ADevice.Identity(), ATagGroup.FullName()};
}

TClipItem ClipItemOf(const TDevice& ADevice, const TTag& ATag) {
  return {TClipKind::ckTag, ADevice.Identity(), TagPlace(ATag)};
}

// A device-group item carries no device identity, so it gets null here instead of a lookup.
TDevice* FindClipDevice(const TConfiguration& AConfig, const TClipItem& AItem) {
  return AItem.Kind == TClipKind::ckDeviceGroup ? nullptr : FindDeviceByIdentity(AConfig, AItem.Device);
}

TDeviceGroup* FindClipDeviceGroup(const TConfiguration& AConfig, const TClipItem& AItem) {
  if (AItem.Kind != TClipKind::ckDeviceGroup) return nullptr;
  // The cast gives null when the group found under that name is not a device group.
  return dynamic_cast<TDeviceGroup*>(FindGroupNamed(AConfig.GroupsList(), AItem.FullName));
}

TGroup* FindClipTagGroup(const TConfiguration& AConfig, const TClipItem& AItem) {
  TDevice* device = AItem.Kind == TClipKind::ckTagGroup ? FindClipDevice(AConfig, AItem) : nullptr;
  // The search covers only the device's own groups, so the same full name in another device is
  // never matched.
  return device ? FindGroupNamed(device->Groups(), AItem.FullName) : nullptr;
}

TTag* FindClipTag(const TConfiguration& AConfig, const TClipItem& AItem) {
  TDevice* device = AItem.Kind == TClipKind::ckTag ? FindClipDevice(AConfig, AItem) : nullptr;
  if (!device) return nullptr;
  for (int i = 0; i < device->Tags().Count(); ++i)
    if (TTag* tag = device->Tags().GetItem(i); TagPlace(*tag) == AItem.FullName) return tag;
  return nullptr;
}

// ---------------------------------------------------------------- names and addresses

std::string IncrementDecimal(const std::string& ADigits) {
  // find_first_not_of returns npos for "" or an all-zero string, and min clamps that to the size,
  // which leaves digits empty. Then "0" and "000" both give "1".
  std::string digits = ADigits.substr(std::min(ADigits.find_first_not_of('0'), ADigits.size()));
  if (digits.empty()) return "1";
  // The carry runs from the right: "199" gives "200". When every digit is 9, all become '0' and a
  // leading "1" is added, so "99" gives "100".
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

// The name itself is tried first, so a name with no collision comes back unchanged. ACollides may
// have side effects: callers set each candidate on the object to compute its full name. For
// example, "Tag9" gives "Tag10" and then "Tag11", "Tag007" gives "Tag8", and "Pump" gives "Копия
// Pump" and then "Копия Копия Pump".
std::string MakeCopyName(const std::string& AName, const std::function<bool(const std::string&)>& ACollides) {
  std::string digits;
  const std::string prefix = SplitTrailingDigits(AName, digits);
  std::string candidate = AName;
  while (ACollides(candidate)) {
    if (digits.empty()) {
      candidate = COPY_PREFIX + candidate;
    } else {
      digits = IncrementDecimal(digits);
      candidate = prefix + digits;
    }
  }
  return candidate;
}

void StepDuplicatedAddress(TTag& ANew, const TTag& ASource, const TDevice& ASourceDevice) {
  auto* tag = dynamic_cast<TModbusRegister*>(&ANew);
  const auto* source = dynamic_cast<const TModbusRegister*>(&ASource);
  if (!tag || !source) return;
  // Enron tags are checked before the generic register stepping, and their next address comes from
  // the source device. If the source device is not an Enron device, the address is left alone.
  if (dynamic_cast<TEnronTag*>(tag)) {
    if (const auto* enron = dynamic_cast<const TEnronDevice*>(&ASourceDevice)) {
      const uint16_t next = enron->GetNextAddress(*source);
      tag->SetAddr(next);
      tag->SetWriteAddr(next);
    }
    return;
  }
  // The step is the number of registers the tag spans. For example, a two-register value at 100 is
  // duplicated at 102.
  const int count = tag->GetRegsCount();
  // Booleans in holding or input register spaces are packed by bit. Read and write positions step
  // separately, so a tag whose two bits differ keeps its offset.
  if (tag->GetvType() == varBoolean && (tag->SpaceType() == msRHR || tag->SpaceType() == msRIR)) {
    uint16_t addr = tag->Addr(), waddr = tag->WriteAddr();
    uint8_t bit = tag->BitAddr(), wbit = tag->WriteBitAddr();
    StepBit(addr, bit, count);
    StepBit(waddr, wbit, count);
    tag->SetAddr(addr);
    tag->SetBitAddr(bit);
    tag->SetWriteAddr(waddr);
    tag->SetWriteBitAddr(wbit);
    return;
  }
  // Every other register tag, including booleans in other spaces, steps whole registers. Each of
  // the two addresses is held at 65535 on its own.
  tag->SetAddr(StepAddress(tag->Addr(), count));
  tag->SetWriteAddr(StepAddress(tag->WriteAddr(), count));
}

std::string TagNamesText(const TDevice& ADevice) {
  std::string text;
  // Every name, including the last, ends with CR LF. A device without tags gives an empty string.
  for (int i = 0; i < ADevice.Tags().Count(); ++i) text += ADevice.Tags().GetItem(i)->FullName() + "\r\n";
  return text;
}

// ---------------------------------------------------------------- the window's commands

void TMainForm::CopySelection() {
  // The flag is read at paste time, so the same collected identities become either a copy or a
  // move.
  FCopy = true;
  CollectSelection();
}

void TMainForm::CutSelection() {
  FCopy = false;
  CollectSelection();
}

void TMainForm::CollectSelection() {
  FSelectedObjects.clear();
  // Without a configuration the clipboard stays empty, and Paste then does nothing.
  if (!GetConfiguration()) return;
  // When the register list is selected, its tags win over the tree node.
  if (FRegsViewSelected) {
    CollectListTags();
    return;
  }
  if (!FTreeSelected) return;
  void* object = TObjectTree::Object(FSelectedNode);
  // Only the single selected tree node is collected. The root collects nothing, and a tag group is
  // collected only when its device allows editing.
  switch (TObjectTree::Kind(FSelectedNode)) {
    case TNodeKind::nkRoot:
      break;
    case TNodeKind::nkDeviceGroup:
      if (auto* group = dynamic_cast<TDeviceGroup*>(static_cast<TGroup*>(object)))
        FSelectedObjects.push_back(ClipItemOf(*group));
      break;
    case TNodeKind::nkDevice:
      FSelectedObjects.push_back(ClipItemOf(*static_cast<TDevice*>(object)));
      break;
    case TNodeKind::nkTagGroup:
      if (TDevice* device = TObjectTree::NodeDevice(FSelectedNode); device && device->EnableEdit())
        FSelectedObjects.push_back(ClipItemOf(*device, *static_cast<TGroup*>(object)));
      break;
  }
}

void TMainForm::CollectListTags() {
  FSelectedObjects.clear();
  TDevice* device = FSelection.Device;
  if (!device || !device->EnableEdit()) return;
  // Rows that have no tag are skipped.
  for (int row : SelectedRows())
    if (TTag* tag = GetItemTag(row)) FSelectedObjects.push_back(ClipItemOf(*device, *tag));
}

void TMainForm::Paste() {
  if (FSelectedObjects.empty() || !GetConfiguration()) return;
  // All items of one collection share a kind, so the first item decides which paste runs.
  switch (FSelectedObjects.front().Kind) {
    case TClipKind::ckDevice: PasteDevice(); break;
    case TClipKind::ckDeviceGroup: PasteDeviceGroup(); break;
    case TClipKind::ckTagGroup: PasteTagGroup(); break;
    case TClipKind::ckTag: PasteTags(); break;
  }
}

void TMainForm::PasteDevice() {
  TConfiguration& config = *GetConfiguration();
  const TNodeKind kind = TObjectTree::Kind(FSelectedNode);
  // A device can be pasted only onto the root or onto a device group.
  if (kind != TNodeKind::nkRoot && kind != TNodeKind::nkDeviceGroup) return;
  TDevice* source = FindClipDevice(config, FSelectedObjects.front());
  if (!source) return;
  std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(source->DeviceType());
  if (!device) return;
  device->Assign(*source);
  TDeviceGroup* target = FSelection.DeviceGroup;
  // The owner is set before naming so that the full name checked in the collision callback
  // includes the target group's path.
  device->SetOwner(target);
  // The source collides too: a cut into its own group renames it.
  const std::string name = MakeCopyName(source->Name(), [&](const std::string& AName) {
    device->SetName(AName);
    return config.DevicesList().FindDeviceByFullName(device->FullName()) >= 0;
  });
  // With no node selected, the root receives the pasted device.
  QTreeWidgetItem* selected = FSelectedNode ? FSelectedNode : FObjectTree->Root();
  // The naming callback changed only the clone's name, so the source is untouched until this
  // branch. A copy adds the clone and rebuilds its tag names. Signals are blocked while the node
  // is added so selection handlers do not run mid-update.
  if (FCopy) {
    device->SetName(name);
    TDevice* added = device.get();
    config.DevicesList().Add(std::move(device));
    added->UpdateTagsNames();
    const QSignalBlocker blocker(FTree);
    FObjectTree->AddDeviceNode(selected, *added);
  } else {
    QTreeWidgetItem* node = FindNode(source);
    // Without the source's node, the cut stops before changing anything.
    if (!node) return;
    source->SetOwner(target);
    source->SetName(name);
    // Clearing after a cut makes a second paste do nothing.
    FSelectedObjects.clear();
    source->UpdateTagsNames();
    const QSignalBlocker blocker(FTree);
    QTreeWidgetItem* parent = node->parent();
    parent->takeChild(parent->indexOfChild(node));
    selected->addChild(node);
    node->setText(0, QString::fromStdString(TObjectTree::DeviceNodeText(*source)));
  }
  SelectNode(selected, true);
  SetConfigChanged(true);
  NotifyDevicesChanged();
}

void TMainForm::PasteDeviceGroup() {
  TConfiguration& config = *GetConfiguration();
  const TNodeKind kind = TObjectTree::Kind(FSelectedNode);
  if (kind != TNodeKind::nkRoot && kind != TNodeKind::nkDeviceGroup) return;
  TDeviceGroup* source = FindClipDeviceGroup(config, FSelectedObjects.front());
  if (!source) return;
  TDeviceGroup* target = FSelection.DeviceGroup;
  // A cut onto the group itself, or a copy or cut into any of its descendants, is refused. A copy
  // onto the group itself is allowed because CopyDeviceGroup records the children before adding
  // the copy.
  bool nested = !FCopy && target == source;
  for (TGroup* group = target ? target->Parent() : nullptr; group && !nested; group = group->Parent())
    nested = group == source;
  if (nested) {
    ShowErrorBox(Caption(), NESTED_COPY_TEXT);
    return;
  }
  TDeviceGroup* copy = nullptr;
  if (FCopy) {
    copy = CopyDeviceGroup(*source, target);
  } else {
    // A cut takes only the prefix rule; pasting where it already is changes nothing.
    std::string candidate = source->Name();
    // For example, cutting "Pumps" into a group that already has a "Pumps" gives "Копия Pumps";
    // names are not numbered here as copies are.
    for (;;) {
      const std::string full = target ? target->FullName() + "." + candidate : candidate;
      TGroup* found = FindGroupNamed(config.GroupsList(), full);
      if (!found) break;
      if (found == source) {
        FSelectedObjects.clear();
        return;
      }
      candidate = COPY_PREFIX + candidate;
    }
    source->SetParent(target);
    source->SetName(candidate);
    // Every device's tag names are rebuilt because devices anywhere under the moved group now have
    // a new full path.
    config.DevicesList().UpdateTagsNames();
    FSelectedObjects.clear();
  }
  // After a copy or a cut, keys are updated and the lists and selection are cleared. The tree is
  // then rebuilt, given the new copy, which is null after a cut.
  config.GroupsList().UpdateKeys();
  ClearLists();
  FSelection = {};
  BuildObjectTree(copy);
  SetConfigChanged(true);
  NotifyDevicesChanged();
}

TDeviceGroup* TMainForm::CopyDeviceGroup(TDeviceGroup& ASource, TDeviceGroup* AParent) {
  TConfiguration& config = *GetConfiguration();
  auto group = std::make_unique<TDeviceGroup>(true);
  group->SetParent(AParent);
  // Only the group's own name is made unique among all device groups, using the same numbering or
  // prefix rule as devices.
  const std::string name = MakeCopyName(ASource.Name(), [&](const std::string& AName) {
    group->SetName(AName);
    return FindGroupNamed(config.GroupsList(), group->FullName()) != nullptr;
  });
  group->SetName(name);
  TDeviceGroup* copy = group.get();
  // What is there when the copy starts: the copy's own devices and groups are not copied again.
  std::vector<TDevice*> devices;
  for (int i = 0; i < config.DevicesList().Count(); ++i)
    if (config.DevicesList().GetDevice(i)->Owner() == &ASource) devices.push_back(config.DevicesList().GetDevice(i));
  std::vector<TDeviceGroup*> children;
  for (int i = 0; i < config.GroupsList().Count(); ++i)
    if (auto* child = dynamic_cast<TDeviceGroup*>(config.GroupsList().GetItem(i)); child && child->Parent() == &ASource)
      children.push_back(child);
  config.GroupsList().Add(std::move(group));
  for (TDevice* device : devices) {
    // Each clone is moved to the copy and has its tag names rebuilt for the new path before it
    // joins the device list.
    std::unique_ptr<TDevice> clone = device->CloneSelf();
    clone->SetOwner(copy);
    clone->UpdateTagsNames();
    config.DevicesList().Add(std::move(clone));
  }
  // Children are copied recursively under the new group, each named by the same rule against the
  // groups that already exist.
  for (TDeviceGroup* child : children) CopyDeviceGroup(*child, copy);
  return copy;
}

void TMainForm::PasteTagGroup() {
  TConfiguration& config = *GetConfiguration();
  const TNodeKind kind = TObjectTree::Kind(FSelectedNode);
  TDevice* target = FSelection.Device;
  // Tag groups paste only onto a device or tag group node, and only when the target device allows
  // editing.
  if ((kind != TNodeKind::nkDevice && kind != TNodeKind::nkTagGroup) || !target || !target->EnableEdit()) return;
  const TClipItem& item = FSelectedObjects.front();
  TDevice* sourceDevice = FindClipDevice(config, item);
  TGroup* source = FindClipTagGroup(config, item);
  // The source and target devices must have the same dynamic type. A group is never pasted onto
  // itself.
  if (!sourceDevice || !source || source == FSelection.Group || typeid(*sourceDevice) != typeid(*target)) return;
  // For a cut within one device, the target group must not be the source or any of its
  // descendants. A copy into its own subgroup is allowed because the sources are collected before
  // anything is added.
  if (!FCopy && sourceDevice == target) {
    for (TGroup* group = FSelection.Group; group; group = group->Parent())
      if (group == source) {
        ShowErrorBox(Caption(), NESTED_COPY_TEXT);
        return;
      }
  }
  // The source first, then its descendants, each after its parent; plain groups all.
  std::vector<TGroup*> sources{source};
  sourceDevice->Groups().GetGroupChilds(source, sources);
  std::vector<std::unique_ptr<TGroup>> copies;
  std::map<const TGroup*, TGroup*> copyOf;
  for (TGroup* group : sources) {
    auto copy = std::make_unique<TGroup>(true);
    copy->SetName(group->Name());
    // copyOf.at works because each parent comes before its children; otherwise it would throw. The
    // top copy hangs under the selected group, or at the device's top level when that is null.
    copy->SetParent(group == source ? FSelection.Group : copyOf.at(group->Parent()));
    copyOf[group] = copy.get();
    copies.push_back(std::move(copy));
  }
  TGroup* top = copies.front().get();
  // Only the top copy is renamed; its descendants keep their names because their full names
  // already sit under the new top.
  top->SetName(MakeCopyName(source->Name(), [&](const std::string& AName) {
    top->SetName(AName);
    return FindGroupNamed(target->Groups(), top->FullName()) != nullptr;
  }));
  std::vector<std::unique_ptr<TTag>> tags;
  for (TGroup* group : sources) {
    std::vector<TTag*> members;
    sourceDevice->GetTagsByGroup(group, members);
    for (TTag* tag : members) {
      if (tag->Group() != group) continue;  // a subgroup's tags come with their own group
      std::unique_ptr<TTag> clone = tag->CloneSelf();
      clone->SetGroup(copyOf.at(group));
      tags.push_back(std::move(clone));
    }
  }
  ClearLists();
  // The object is remembered instead of its node because the device nodes are rebuilt below.
  const void* selectedObject = FSelection.Group ? static_cast<const void*>(FSelection.Group) : target;
  // The target node opens only when it was open or had nothing under it.
  const bool expand = !FSelectedNode || FSelectedNode->isExpanded() || FSelectedNode->childCount() == 0;
  // Ownership of the copies and tags moves into the target device; the local vectors then hold
  // only empty pointers.
  for (auto& copy : copies) target->Groups().Add(std::move(copy));
  for (auto& tag : tags) target->InsertTag(std::move(tag));
  if (!FCopy) {
    // The source group is removed only after the copies are in, and its device's blocks are then
    // replanned.
    sourceDevice->RemoveGroup(source);
    FSelectedObjects.clear();
    ReplanBlocks(*sourceDevice);
  }
  target->UpdateTagsNames();
  ReplanBlocks(*target);
  SetConfigChanged(true);
  {
    const QSignalBlocker blocker(FTree);
    // Both device nodes are rebuilt in place. When the source and target are the same device, it
    // is rebuilt twice.
    for (TDevice* device : {sourceDevice, target})
      if (QTreeWidgetItem* node = FindNode(device)) FObjectTree->AddDeviceNode(nullptr, *device, node);
  }
  QTreeWidgetItem* node = FindNode(selectedObject);
  if (node) {
    // Every ancestor is expanded so the selected node is visible; the node itself follows the
    // state recorded before the change.
    for (QTreeWidgetItem* n = node->parent(); n; n = n->parent()) n->setExpanded(true);
    node->setExpanded(expand);
  }
  FSelectedNode = nullptr;
  SelectNode(node ? node : FObjectTree->Root(), true);
}

void TMainForm::PasteTags() {
  TConfiguration& config = *GetConfiguration();
  TDevice* target = FSelection.Device;
  TGroup* group = FSelection.Group;
  if (TObjectTree::Kind(FSelectedNode) != TNodeKind::nkTagGroup || !target || !group || !target->EnableEdit()) return;
  TDevice* source = FindClipDevice(config, FSelectedObjects.front());
  if (!source) return;
  // ABAK+ tags can be pasted into Modbus-planned kinds by conversion, and SET counters can receive
  // tags from each other. Any other pair must have the same device type.
  const bool convert = source->DeviceType() == dtAbak && IsModbusPlanned(target->DeviceType());
  auto* targetCounter = dynamic_cast<TSetCounter*>(target);
  const bool counters = targetCounter && dynamic_cast<TSetCounter*>(source);
  if (source->DeviceType() != target->DeviceType() && !convert && !counters) return;
  const std::vector<TClipItem> items = FSelectedObjects;
  ClearLists();
  for (const TClipItem& item : items) {
    // A tag deleted since the copy, or of another device, is skipped.
    TTag* tag = item.Device == source->Identity() ? FindClipTag(config, item) : nullptr;
    if (!tag) continue;
    if (counters)
      if (auto* param = dynamic_cast<TMercuryTag*>(tag); param && !targetCounter->FindParam(param->IntName())) continue;
    std::unique_ptr<TTag> copy;
    if (convert) {
      // A converted tag is created as the target's own tag type and filled by Assign, instead of
      // being cloned.
      copy = target->CreateTag();
      copy->Assign(*tag);
    } else {
      copy = tag->CloneSelf();
    }
    copy->SetGroup(group);
    // The name is made unique within the target group. In a cut within the same group, the source
    // tag still exists at this point, so the moved tag gets a new name; for example, "T1" becomes
    // "T2".
    copy->SetName(MakeTagCopyName(*target, group, copy->Name()));
    // When duplicating, the new tag's addresses are stepped from its source's, as
    // StepDuplicatedAddress describes.
    if (FDublicate) StepDuplicatedAddress(*copy, *tag, *source);
    if (!FCopy) source->RemoveTag(tag);
    // The full name is set at once, and all tag names are rebuilt again after the loop.
    copy->SetFullName(target->FullName() + "." + group->FullName() + "." + copy->Name());
    target->InsertTag(std::move(copy));
  }
  target->UpdateTagsNames();
  ReplanBlocks(*target);
  if (!FCopy) {
    // When the source and target are the same device, it is replanned only once.
    if (source != target) ReplanBlocks(*source);
    FSelectedObjects.clear();
  }
  ShowDeviceContent();
  SetConfigChanged(true);
}

// Only a tag with the same name in the same group collides; tags without a group are compared by
// an empty group name.
std::string TMainForm::MakeTagCopyName(const TDevice& ADevice, const TGroup* AGroup, const std::string& AName) const {
  const std::string group = AGroup ? AGroup->FullName() : std::string();
  return MakeCopyName(AName, [&](const std::string& ACandidate) {
    for (int i = 0; i < ADevice.Tags().Count(); ++i) {
      const TTag* tag = ADevice.Tags().GetItem(i);
      if (tag->Name() == ACandidate && (tag->Group() ? tag->Group()->FullName() : std::string()) == group) return true;
    }
    return false;
  });
}

void TMainForm::CopyTagNames() {
  // Without a selected device, the clipboard is left unchanged.
  if (TDevice* device = FSelection.Device)
    QGuiApplication::clipboard()->setText(QString::fromStdString(TagNamesText(*device)));
}

}  // namespace zorvu::gui
