#pragma once
// Registers the device, tag and group editors of the OPC DA and OPC UA client kinds.
namespace zorvu::gui {

void RegisterOPCClientEditors();

}  // namespace zorvu::gui
