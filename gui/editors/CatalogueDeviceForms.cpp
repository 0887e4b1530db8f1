/*
 * Registers the device editors of every catalogue kind by calling each kind's own registration
 * function; RegisterCatalogueDeviceForms is the single entry point for all of them.
 */
#include "gui/editors/CatalogueDeviceForms.h"

#include "gui/editors/CE303DeviceForm.h"
#include "gui/editors/GranElectroDeviceForm.h"
#include "gui/editors/Mercury200DeviceForm.h"
#include "gui/editors/Mercury230DeviceForm.h"
#include "gui/editors/PSchDeviceForm.h"
#include "gui/editors/RT2010DeviceForm.h"
#include "gui/editors/SuperFlo21DeviceForm.h"
#include "gui/editors/SysInfoDeviceForm.h"
#include "gui/editors/VKT7DeviceForm.h"

namespace zorvu::gui {

// The nine calls run in this fixed order, one per editor.
void RegisterCatalogueDeviceForms() {
  RegisterMercury230DeviceForm();
  RegisterPSchDeviceForm();
  RegisterMercury200DeviceForm();
  RegisterCE303DeviceForm();
  RegisterGranElectroDeviceForm();
  RegisterVKT7DeviceForm();
  RegisterRT2010DeviceForm();
  RegisterSuperFlo21DeviceForm();
  RegisterSysInfoDeviceForm();
}

}  // namespace zorvu::gui
