#pragma once
// The device editors of the catalogue kinds: Mercury 230, the SET/PSCh family, Mercury
// 200/203/206, CE303, Gran, VKT-7, RT-2010, SuperFlo-21B and host information.
namespace zorvu::gui {

void RegisterCatalogueDeviceForms();

}  // namespace zorvu::gui
