// The window's commands that build tag groups and tags from what a device knows of its
// parameters: "Добавить группу с параметрами", "Добавить всю конфигурацию" (catalogue kinds,
// ABAK+, OPC client devices through the browse windows, SEM-3 through the counters window)
// and the ABAK+ add-tag picker. A command that waits in a modal window finds its device and group again by
// full name afterwards and changes nothing while polling runs.
#include <QtGui/QAction>
#include <QtWidgets/QTreeWidget>
#include <optional>
#include <string>

#include "clients/OPCUAClientDevice.h"
#include "drivers/abak/AbakDevice.h"
#include "drivers/abak/XParams.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/GroupsListForm.h"
#include "gui/dialogs/OPCBrowseForm.h"
#include "gui/dialogs/OPCBrowseWaitForm.h"
#include "gui/dialogs/SelectAbakTagsForm.h"
#include "gui/dialogs/UpiReadCountersForm.h"
#include "gui/editors/OPCClientEditorKit.h"
#include "gui/main/CatalogueImport.h"
#include "gui/main/MainForm.h"
#include "gui/main/OPCBrowseImport.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"

namespace zorvu::gui {

namespace {

// Error texts shown by AddOPCBrowseGroups before any window opens: the first when the device has
// no server id, the second when no client connection matches that id and server type.
constexpr const char* NO_OPC_SERVER_TEXT = "Не задан OPC сервер!";
constexpr const char* BAD_OPC_SERVER_TEXT = "Некорректная привязка к OPC серверу!";

// The selection a command started on, by full names.
class TCommandTarget {
 public:
  // Only full names are kept, never pointers. With no device selected the name is empty and every
  // later Resolve fails. FGroup stays unset when the selection is a device node, so Resolve then
  // targets the device itself.
  explicit TCommandTarget(const TSelectionState& ASelection)
      : FDevice(ASelection.Device ? ASelection.Device->FullName() : std::string()) {
    if (ASelection.Group) FGroup = ASelection.Group->FullName();
  }
  // Found again after a modal wait: false while polling runs or when the device or its group
  // is gone.
  bool Resolve(const TMainForm& AForm) {
    // All three outputs are cleared first, so a failed lookup never leaves pointers from an
    // earlier call behind.
    Device = nullptr;
    Group = nullptr;
    Node = nullptr;
    TConfiguration* config = GetConfiguration();
    // A running poll, a missing configuration or a selection without a device each gives false
    // before any lookup is made.
    if (AppState().Running() || !config || FDevice.empty()) return false;
    const int index = config->DevicesList().FindDeviceByFullName(FDevice);
    if (index < 0) return false;
    Device = config->DevicesList().GetDevice(index);
    // The group is looked up only among the found device's groups, so a group with the same full
    // name in another device is never taken.
    if (FGroup) {
      const int group = Device->Groups().FindGroupByFullName(*FGroup);
      if (group < 0) return false;
      Group = Device->Groups().GetItem(group);
    }
    // The node is the group's when there is a group, otherwise the device's; the cast gives both
    // arms one pointer type. Without a node the command has nowhere to attach new nodes, so it
    // counts as gone.
    Node = AForm.FindNode(Group ? static_cast<const void*>(Group) : Device);
    return Node != nullptr;
  }
  TDevice* Device = nullptr;
  TGroup* Group = nullptr;
  QTreeWidgetItem* Node = nullptr;

 private:
  std::string FDevice;
  std::optional<std::string> FGroup;
};

// A main group of the ABAK+ map as a new plain group named by its caption, unique.
std::unique_ptr<TGroup> AbakMainGroup(const TDevice& ADevice, TGroup* AParent, const TMGroup& AGroup) {
  // The group is not yet in the device's list: the caller moves it into the device's groups and
  // keeps only the raw pointer.
  auto group = std::make_unique<TGroup>(true);
  group->SetName(ImportedName(AGroup.Caption()));
  group->SetParent(AParent);
  MakeGroupNameUnique(ADevice, *group);
  return group;
}

}  // namespace

// Recursive: each group of the device whose parent is AGroup gets a node under ANode, and then its
// own children get nodes under that new node. Groups are visited in list order, so siblings keep
// that order. For groups a (child of AGroup) and b (child of a) the result is ANode→a→b. Every
// level scans the whole list.
void TMainForm::AddChildGroupNodes(TDevice& ADevice, TGroup& AGroup, QTreeWidgetItem* ANode) {
  TGroupList& groups = ADevice.Groups();
  for (int i = 0; i < groups.Count(); ++i)
    if (TGroup* child = groups.GetItem(i); child->Parent() == &AGroup)
      AddChildGroupNodes(ADevice, *child, FObjectTree->AddGroupNode(ANode, *child, TNodeKind::nkTagGroup));
}

// Wraps the free gui::AddAbakSubGroup. The node is added while the tree's signals are blocked, so
// inserting it emits nothing.
TGroup* TMainForm::AddAbakSubGroup(TAbakDevice& ADevice, QTreeWidgetItem* ANode, TGroup* AParent,
                                   TSubGroup& ASubGroup, const std::string* AName) {
  TGroup* group = gui::AddAbakSubGroup(ADevice, AParent, ASubGroup, AName);
  const QSignalBlocker blocker(FTree);
  FObjectTree->AddGroupNode(ANode, *group, TNodeKind::nkTagGroup);
  return group;
}

// The three catalogue actions share one state: they are enabled only when a device is selected and
// its type maps to a routine other than irNone.
void TMainForm::UpdateCatalogueCommands() {
  TDevice* device = FSelection.Device;
  const TImportRoutine routine = device ? ImportRoutineOf(device->DeviceType()) : TImportRoutine::irNone;
  const bool offered = routine != TImportRoutine::irNone;
  for (const char* name : {"AddAbakGroupPopupMenuItem", "N12", "AddAbakFullConfigPopupMenuItem"})
    Action(name)->setEnabled(offered);
}

// Only the catalogue and ABAK+ routines are handled here. The OPC and irUPI routines go to their
// own commands with false, which means one group and not the whole configuration.
void TMainForm::AddParamsGroup() {
  TDevice* device = FSelection.Device;
  if (!device || IsReadOnly()) return;
  const TImportRoutine routine = ImportRoutineOf(device->DeviceType());
  // The target is captured by name before any modal window, because the selection's pointers may
  // not survive the wait.
  TCommandTarget target(FSelection);
  if (routine == TImportRoutine::irCatalogue) {
    TGroupsListForm form(this);
    form.SetDevice(*device);
    // From here on only the target's resolved pointers are used. The pointer held in device may
    // have been freed while the window was open.
    if (ExecRegistered(form) != QDialog::Accepted || !target.Resolve(*this)) return;
    const std::string name = form.GroupName();
    // An empty group name ends the command without any change.
    if (name.empty()) return;
    // The group goes under the group the command started on, or at the device's top when it
    // started on the device itself (target.Group is null then).
    TGroup* group = AddCatalogueGroup(*target.Device, target.Group, name, false);
    if (!group) return;
    {
      const QSignalBlocker blocker(FTree);
      FObjectTree->AddGroupNode(target.Node, *group, TNodeKind::nkTagGroup);
    }
    // Tag names are refreshed only after the group exists; the current node is then selected again
    // so the list shows the change.
    target.Device->UpdateTagsNames();
    SelectNode(FSelectedNode, true);
    SetConfigChanged(true);
  } else if (routine == TImportRoutine::irAbak) {
    auto* abak = dynamic_cast<TAbakDevice*>(device);
    // Without a parameter map there is nothing to pick from, so the picker is never opened.
    if (!abak || !abak->XParams()) return;
    TSelectAbakTagsForm form(this);
    form.SetTreeOnly(true);
    form.SetXParams(abak->XParams());
    if (ExecRegistered(form) != QDialog::Accepted || !target.Resolve(*this)) return;
    // The device is cast again from the resolved pointer, because the pointer cast before the
    // window may be stale.
    abak = dynamic_cast<TAbakDevice*>(target.Device);
    if (!abak) return;
    for (const TAbakGroupChoice& choice : form.SelectedGroups) {
      // Resolved again before each choice: once polling starts or the target disappears, the loop
      // stops. Choices already added stay in place, and SetConfigChanged still runs.
      if (!target.Resolve(*this)) break;
      if (choice.SubGroup) {
        // A subgroup lands directly under the selected group, its caption made unique.
        TGroup probe(true);
        probe.SetName(ImportedName(choice.SubGroup->Caption()));
        probe.SetParent(target.Group);
        MakeGroupNameUnique(*abak, probe);
        const std::string name = probe.Name();
        AddAbakSubGroup(*abak, target.Node, target.Group, *choice.SubGroup, &name);
      } else if (choice.MainGroup) {
        // The main group is moved into the device's group list; the raw pointer is kept for its
        // node and its subgroups. Each subgroup is added with no name passed in.
        std::unique_ptr<TGroup> group = AbakMainGroup(*abak, target.Group, *choice.MainGroup);
        TGroup* added = group.get();
        abak->Groups().Add(std::move(group));
        QTreeWidgetItem* node;
        {
          const QSignalBlocker blocker(FTree);
          node = FObjectTree->AddGroupNode(target.Node, *added, TNodeKind::nkTagGroup);
        }
        for (int i = 0; i < choice.MainGroup->SubGroups().Count(); ++i)
          AddAbakSubGroup(*abak, node, added, *choice.MainGroup->SubGroups().GetItem(i));
      }
      // Runs after every choice, not once at the end, with false where the other commands pass
      // true.
      SelectNode(FSelectedNode, false);
    }
    SetConfigChanged(true);
  } else if (routine == TImportRoutine::irOPCDA || routine == TImportRoutine::irOPCUA) {
    AddOPCBrowseGroups(false);
  } else if (routine == TImportRoutine::irUPI) {
    AddUPICounters(false);
  }
}

// Resolves at once, because the catalogue and ABAK+ routines open no window here. The irUPI and
// OPC routines are handed to their own commands with true, and those return before the shared
// tail.
void TMainForm::AddFullConfiguration() {
  TDevice* device = FSelection.Device;
  if (!device || IsReadOnly()) return;
  TCommandTarget target(FSelection);
  if (!target.Resolve(*this)) return;
  switch (ImportRoutineOf(device->DeviceType())) {
    case TImportRoutine::irCatalogue: {
      // Each catalogue name adds one group. A null result ends the command at once: the groups
      // already added stay, but tag names, selection and the changed flag are not updated.
      for (const std::string& name : ParamsGroupNames(*device)) {
        TGroup* group = AddCatalogueGroup(*device, target.Group, name, true);
        if (!group) return;
        const QSignalBlocker blocker(FTree);
        FObjectTree->AddGroupNode(target.Node, *group, TNodeKind::nkTagGroup);
      }
      device->UpdateTagsNames();
      break;
    }
    case TImportRoutine::irAbak: {
      auto* abak = dynamic_cast<TAbakDevice*>(device);
      if (!abak || !abak->XParams()) return;
      // Every main group of the map is added in map order, each with all of its subgroups, under
      // the target group or at the device's top.
      TMGroupsList& groups = abak->XParams()->Groups();
      for (int i = 0; i < groups.Count(); ++i) {
        TMGroup* main = groups.GetItem(i);
        std::unique_ptr<TGroup> group = AbakMainGroup(*abak, target.Group, *main);
        TGroup* added = group.get();
        abak->Groups().Add(std::move(group));
        QTreeWidgetItem* node;
        {
          const QSignalBlocker blocker(FTree);
          node = FObjectTree->AddGroupNode(target.Node, *added, TNodeKind::nkTagGroup);
        }
        for (int j = 0; j < main->SubGroups().Count(); ++j)
          AddAbakSubGroup(*abak, node, added, *main->SubGroups().GetItem(j));
      }
      break;
    }
    // The delegated commands repeat their own device and read-only checks and then finish the work
    // themselves.
    case TImportRoutine::irUPI:
      AddUPICounters(true);
      return;
    case TImportRoutine::irOPCDA:
    case TImportRoutine::irOPCUA:
      AddOPCBrowseGroups(true);
      return;
    default:
      return;
  }
  // Only the catalogue and ABAK+ branches reach this point.
  SelectNode(FSelectedNode, true);
  SetConfigChanged(true);
}

void TMainForm::AddUPICounters(bool AAll) {
  auto* device = dynamic_cast<TUPIDevice*>(FSelection.Device);
  if (!device || IsReadOnly()) return;
  TCommandTarget target(FSelection);
  // A whole configuration over a structure read earlier needs no window.
  if (!AAll || !device->Uspd()) {
    // A counters window that returns false ends the command without change.
    if (!ShowUpiReadCountersForm(this, *device)) return;
  }
  // Resolved only after the window. With AAll set and a structure already read, no window opens
  // and this runs at once.
  if (!target.Resolve(*this)) return;
  device = dynamic_cast<TUPIDevice*>(target.Device);
  // Without a read structure nothing is added, even when the window returned true.
  if (!device || !device->Uspd()) return;
  {
    const QSignalBlocker blocker(FTree);
    // Each group returned by AddUpiCounters gets a node under the target, and its subgroups follow
    // through AddChildGroupNodes. All of this happens while the tree's signals are blocked.
    for (TGroup* group : AddUpiCounters(*device, target.Group, AAll))
      AddChildGroupNodes(*device, *group, FObjectTree->AddGroupNode(target.Node, *group, TNodeKind::nkTagGroup));
  }
  device->UpdateTagsNames();
  SelectNode(FSelectedNode, true);
  SetConfigChanged(true);
}

void TMainForm::AddOPCBrowseGroups(bool AFull) {
  auto* device = dynamic_cast<TOPCClientDevice*>(FSelection.Device);
  if (!device || IsReadOnly()) return;
  // The server type follows the device's dynamic type: UA client devices browse as opctUA, and any
  // other OPC client browses as opctDA.
  const TOPCServerType type = dynamic_cast<TOPCUAClientDevice*>(device) ? opctUA : opctDA;
  const std::string id = device->OPCServerID();
  if (id.empty()) return ShowErrorBox(Caption(), NO_OPC_SERVER_TEXT);
  TOPCServerClient* server = FindClientConnection(id, type);
  if (!server) return ShowErrorBox(Caption(), BAD_OPC_SERVER_TEXT);
  TCommandTarget target(FSelection);
  // After each modal wait the connection is found again by its id and the device by its full
  // name: either may be gone, and nothing changes while polling runs.
  auto resolve = [&] {
    // The connection pointer from before the wait is dropped and found again. The device must
    // still carry the same server id, so a device bound to another server during the wait is
    // refused.
    server = target.Resolve(*this) ? FindClientConnection(id, type) : nullptr;
    auto* found = dynamic_cast<TOPCClientDevice*>(target.Device);
    return server && found && found->OPCServerID() == id;
  };
  // The wait window browses the server first; a false result or a failed resolve ends the command.
  if (!TOPCUABrowseWaitForm::BrowseOPCServer(this, *server, nullptr, false, AFull, "") || !resolve()) return;
  std::vector<TOPCItemsGroup*> chosen;
  if (AFull) {
    // Full: every top group of the browsed space is taken, in its order. Otherwise the single
    // group picked in the form is matched in the server's space, and nothing is added when it is
    // not found.
    for (const auto& group : *server->OPCSpace()) chosen.push_back(group.get());
  } else {
    TOPCBrowseForm form(this);
    form.SetTreeOnly(true);
    form.SetServer(server);
    if (ExecRegistered(form) != QDialog::Accepted || !form.Group() || !resolve()) return;
    if (TOPCItemsGroup* group = FindBrowsedGroup(*server, *form.Group())) chosen.push_back(group);
  }
  if (chosen.empty()) return;
  {
    const QSignalBlocker blocker(FTree);
    // A browsed group for which AddBrowsedGroup returns null is skipped, and the rest are still
    // added.
    for (TOPCItemsGroup* browsed : chosen)
      if (TGroup* group = AddBrowsedGroup(*target.Device, target.Group, *browsed))
        AddChildGroupNodes(*target.Device, *group,
                           FObjectTree->AddGroupNode(target.Node, *group, TNodeKind::nkTagGroup));
  }
  SelectNode(FSelectedNode, true);
  SetConfigChanged(true);
}

void TMainForm::AddAbakTags() {
  auto* abak = dynamic_cast<TAbakDevice*>(FSelection.Device);
  if (!abak || !FSelection.Group || !abak->XParams() || IsReadOnly()) return;
  TCommandTarget target(FSelection);
  TSelectAbakTagsForm form(this);
  form.SetMultiSelect(true);
  form.SetXParams(abak->XParams());
  // The parameters are taken from the group selected before the window, not from the resolved one.
  form.DisabledParams = AbakParamsInGroup(*abak, FSelection.Group);
  if (ExecRegistered(form) != QDialog::Accepted || !target.Resolve(*this) || !target.Group) return;
  abak = dynamic_cast<TAbakDevice*>(target.Device);
  if (!abak) return;
  // No tree node is added here, so the tag list is shown again instead of selecting the node
  // again.
  gui::AddAbakTags(*abak, target.Group, form.ParamsList);
  SetConfigChanged(true);
  ShowDeviceTags();
}

}  // namespace zorvu::gui
