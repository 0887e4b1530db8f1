#pragma once
// Tag groups made from a group of an outside OPC server's browse tree: one tag group per
// browse group, named by its browse id ("Копия " rule), one tag per item with its type, access
// and description and the item's address (DA item id; UA namespace, identifier type and
// identifier), subgroups inside, recursively. Headless: the window's command adds the nodes.
namespace zorvu {
class TDevice;
class TGroup;
class TOPCDAClientDevice;
class TOPCItemsGroup;
class TOPCUAClientDevice;
}  // namespace zorvu

namespace zorvu::gui {

TGroup* AddOPCBrowseGroup(TOPCDAClientDevice& ADevice, TGroup* AParent, const TOPCItemsGroup& ABrowseGroup);
TGroup* AddOPCUABrowseGroup(TOPCUAClientDevice& ADevice, TGroup* AParent, const TOPCItemsGroup& ABrowseGroup);
// The one of the two the device's kind takes; null for a device of neither.
TGroup* AddBrowsedGroup(TDevice& ADevice, TGroup* AParent, const TOPCItemsGroup& ABrowseGroup);

}  // namespace zorvu::gui
