/*
 * Turns one group of an OPC client device's browse tree into tag groups and tags on that device,
 * recursing through its subgroups. AddGroup does the shared work: it makes, names and registers
 * the group, builds one tag per browse item and joins them, then recurses. The two public builders
 * differ only in the filler lambda that writes the kind's item address into each tag, and
 * AddBrowsedGroup picks a builder by the device's dynamic type.
 */
#include "gui/main/OPCBrowseImport.h"

#include <functional>
#include <memory>
#include <vector>

#include "clients/OPCDAClientDevice.h"
#include "clients/OPCUAClientDevice.h"
#include "gui/main/CatalogueImport.h"

namespace zorvu::gui {

namespace {

// What one kind's tag takes of an item beyond name, description, access and type.
using TAddressFiller = std::function<void(TTag&, const TOPCItem&, const TOPCClientGroup&)>;

// The group is made unique by name and added to the device's group list before any tag is joined
// or any child is built, so both can already refer to it. The filler runs only when the new group
// is a TOPCClientGroup; otherwise the tags keep just name, description, access and type.
TGroup* AddGroup(TOPCClientDevice& ADevice, TGroup* AParent, const TOPCItemsGroup& ABrowseGroup,
                 const TAddressFiller& AFill) {
  std::unique_ptr<TGroup> made = ADevice.CreateGroup(AParent);
  made->SetName(ImportedName(ABrowseGroup.BrowseID()));
  made->SetParent(AParent);
  MakeGroupNameUnique(ADevice, *made);
  TGroup* group = made.get();
  ADevice.Groups().Add(std::move(made));
  const auto* settings = dynamic_cast<const TOPCClientGroup*>(group);
  // The tags are collected first and handed to JoinImportedTags in one call rather than added one
  // by one.
  std::vector<std::unique_ptr<TTag>> tags;
  for (const auto& item : ABrowseGroup.Items()) {
    std::unique_ptr<TTag> tag = ADevice.CreateTag();
    tag->SetName(item->BrowseID());
    tag->SetDescription(item->Description());
    tag->SetAccessType(item->AccessType());
    tag->SetvType(item->DataType());
    if (settings) AFill(*tag, *item, *settings);
    tags.push_back(std::move(tag));
  }
  JoinImportedTags(ADevice, group, std::move(tags));
  // Each child browse group gets the group just made as its parent, so the tag groups nest exactly
  // as the browse tree does.
  for (const auto& child : ABrowseGroup.Groups()) AddGroup(ADevice, group, *child, AFill);
  return group;
}

}  // namespace

TGroup* AddOPCBrowseGroup(TOPCDAClientDevice& ADevice, TGroup* AParent, const TOPCItemsGroup& ABrowseGroup) {
  return AddGroup(ADevice, AParent, ABrowseGroup, [](TTag& ATag, const TOPCItem& AItem, const TOPCClientGroup&) {
    if (auto* tag = dynamic_cast<TOPCDAClientTag*>(&ATag)) tag->SetItemID(AItem.ItemID());
  });
}

TGroup* AddOPCUABrowseGroup(TOPCUAClientDevice& ADevice, TGroup* AParent, const TOPCItemsGroup& ABrowseGroup) {
  return AddGroup(ADevice, AParent, ABrowseGroup,
                  [](TTag& ATag, const TOPCItem& AItem, const TOPCClientGroup& AGroup) {
                    auto* tag = dynamic_cast<TOPCUAClientTag*>(&ATag);
                    const auto* item = dynamic_cast<const TOPCUAItem*>(&AItem);
                    if (!tag || !item) return;
                    // An item whose IdType is non-zero gets a string identifier, and zero gets a
                    // numeric one. The sampling interval is the new group's own update rate.
                    tag->SetIdentType(item->IdType() != 0 ? uaitString : uaitNumber);
                    tag->SetIdent(item->Ident().AsString());
                    tag->SetNameSpace(item->Index());
                    tag->SetSamplingInterval(AGroup.UpdateRate());
                  });
}

// The DA kind is tried before UA. A device of neither kind gets no group, and the result is null.
TGroup* AddBrowsedGroup(TDevice& ADevice, TGroup* AParent, const TOPCItemsGroup& ABrowseGroup) {
  if (auto* da = dynamic_cast<TOPCDAClientDevice*>(&ADevice)) return AddOPCBrowseGroup(*da, AParent, ABrowseGroup);
  if (auto* ua = dynamic_cast<TOPCUAClientDevice*>(&ADevice)) return AddOPCUABrowseGroup(*ua, AParent, ABrowseGroup);
  return nullptr;
}

}  // namespace zorvu::gui
