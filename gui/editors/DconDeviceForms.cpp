/*
 * Gives each DCON and IVTM-7M module editor its layout data and its access to the edited device.
 * The tables below describe each kind: its title, its model choices and its ID ceiling, alongside
 * flags and labels that the base form uses. Each form class reads and writes its module's model
 * and address by casting the edited device to the matching driver class. RegisterDconDeviceForms
 * maps each device type to the factory of its form.
 */
#include "gui/editors/DconDeviceForms.h"

#include "drivers/dcon/I7012Device.h"
#include "drivers/dcon/I7017Device.h"
#include "drivers/dcon/I7041Device.h"
#include "drivers/dcon/I7043Device.h"
#include "drivers/dcon/I7050Device.h"
#include "drivers/ivtm/IVTM7Device.h"

namespace zorvu::gui {

namespace {

// These ceilings go into each kind: 255 for the DCON modules, whose SetID takes a uint8_t, and
// 65535 for the IVTM-7M, whose SetID takes a uint16_t.
constexpr int64_t DCON_MAX_ID = 255;     // an 8-bit module address
constexpr int64_t IVTM_MAX_ID = 65535;   // the IVTM-7M's address is 16 bits wide
// Two captions for the same row: I-7017 takes the short one, I-7043 and IVTM-7M take the long one,
// and the other kinds pass nullptr.
constexpr const char* RES_PERIOD_SHORT = "Период опроса по рез., мс";
constexpr const char* RES_PERIOD_LONG = "Период опроса по рез. каналу, мс";

// The model choices of each kind, each with a name, a caption and the driver's model value;
// IVTM-7M and I-7012 have none, and their forms do not override ModelValue.
constexpr TModuleModelButton I7017_MODELS[] = {{"I7017RCF", "I7017/R/C/F", I7017CRF},
                                               {"I7017Z_10", "I7017Z 10 каналов", I7017Z10},
                                               {"I7017Z_20", "I7017Z 20 каналов", I7017Z20}};
constexpr TModuleModelButton I7043_MODELS[] = {{"I7042", "I-7042", tI7042}, {"I7043", "I-7043/I-7045", tI7043}};
constexpr TModuleModelButton I7041_MODELS[] = {
    {"I7041", "I-7041", tI7041}, {"I7053", "I-7051/I-7053", tI7053}, {"I7052", "I-7052", tI7052}};
constexpr TModuleModelButton I7050_MODELS[] = {
    {"I7044", "I-7044", tI7044}, {"I7050", "I-7050", tI7050}, {"I7055", "I-7055", tI7055}};

// The fields are positional, in the order TModuleFormKind declares them; the one-block kinds and
// the block-list kinds share this one type.
const TModuleFormKind I7017_KIND{"Настройки модуля I-7017", I7017_MODELS, false, RES_PERIOD_SHORT, true,
                                 DCON_MAX_ID, false};
const TModuleFormKind I7043_KIND{"Настройки модуля I-7042/I-7043/I-7045", I7043_MODELS, true, RES_PERIOD_LONG, false,
                                 DCON_MAX_ID, false};
const TModuleFormKind IVTM7M_KIND{"Настройки модуля ИВТМ-7М", {}, false, RES_PERIOD_LONG, false, IVTM_MAX_ID, true};
const TModuleFormKind I7041_KIND{"Настройки модуля I-7041/I-7051/I-7053", I7041_MODELS, true, nullptr, false,
                                 DCON_MAX_ID, false};
const TModuleFormKind I7050_KIND{"Настройки модуля I-7044/I-7050/I-7055", I7050_MODELS, true, nullptr, false,
                                 DCON_MAX_ID, false};
const TModuleFormKind I7012_KIND{"Настройки модуля I-7012", {}, true, nullptr, false, DCON_MAX_ID, false};

// An unchecked static_cast, so the caller must pass a device of type T or of a class derived from
// it.
template <class T>
T& Module(TDevice& ADevice) {
  return static_cast<T&>(ADevice);
}

}  // namespace

TI7017DeviceForm::TI7017DeviceForm(QWidget* AOwner) : TOneBlockModuleForm(AOwner, I7017_KIND) {
  setObjectName("I7017DeviceForm");
}
// The model is read through the I-7017 driver class and stored back as its enum; the address goes
// through TDCONDevice, which all the DCON kinds here share.
int TI7017DeviceForm::ModelValue() const { return Module<TI7017Device>(*FDevice).I7017(); }
void TI7017DeviceForm::SetModelValue(int AValue) {
  Module<TI7017Device>(*FDevice).SetI7017(static_cast<TI7017Type>(AValue));
}
int64_t TI7017DeviceForm::ModuleID() const { return Module<TDCONDevice>(*FDevice).ID(); }
// uint8_t keeps only the low 8 bits, so 256 would be stored as 0; the value must already lie
// within 0..255.
void TI7017DeviceForm::SetModuleID(int64_t AValue) { Module<TDCONDevice>(*FDevice).SetID(uint8_t(AValue)); }

TI7043DeviceForm::TI7043DeviceForm(QWidget* AOwner) : TOneBlockModuleForm(AOwner, I7043_KIND) {
  setObjectName("I7043DeviceForm");
}
int TI7043DeviceForm::ModelValue() const { return Module<TI7043Device>(*FDevice).I7043(); }
void TI7043DeviceForm::SetModelValue(int AValue) {
  Module<TI7043Device>(*FDevice).SetI7043(static_cast<TI7043Type>(AValue));
}
int64_t TI7043DeviceForm::ModuleID() const { return Module<TDCONDevice>(*FDevice).ID(); }
void TI7043DeviceForm::SetModuleID(int64_t AValue) { Module<TDCONDevice>(*FDevice).SetID(uint8_t(AValue)); }

TIVTM7MDeviceForm::TIVTM7MDeviceForm(QWidget* AOwner) : TOneBlockModuleForm(AOwner, IVTM7M_KIND) {
  setObjectName("IVTM7MDeviceForm");
}
int64_t TIVTM7MDeviceForm::ModuleID() const { return Module<TIVTM7Device>(*FDevice).ID(); }
// The address is kept in 16 bits here, so 65536 would wrap to 0.
void TIVTM7MDeviceForm::SetModuleID(int64_t AValue) { Module<TIVTM7Device>(*FDevice).SetID(uint16_t(AValue)); }

TI7041DeviceForm::TI7041DeviceForm(QWidget* AOwner) : TBlockListModuleForm(AOwner, I7041_KIND) {
  setObjectName("I7041DeviceForm");
}
int TI7041DeviceForm::ModelValue() const { return Module<TI7041Device>(*FDevice).I7041(); }
void TI7041DeviceForm::SetModelValue(int AValue) {
  Module<TI7041Device>(*FDevice).SetI7041(static_cast<TI7041Type>(AValue));
}
int64_t TI7041DeviceForm::ModuleID() const { return Module<TDCONDevice>(*FDevice).ID(); }
void TI7041DeviceForm::SetModuleID(int64_t AValue) { Module<TDCONDevice>(*FDevice).SetID(uint8_t(AValue)); }

TI7050DeviceForm::TI7050DeviceForm(QWidget* AOwner) : TBlockListModuleForm(AOwner, I7050_KIND) {
  setObjectName("I7050DeviceForm");
}
int TI7050DeviceForm::ModelValue() const { return Module<TI7050Device>(*FDevice).I7050(); }
void TI7050DeviceForm::SetModelValue(int AValue) {
  Module<TI7050Device>(*FDevice).SetI7050(static_cast<TI7050Type>(AValue));
}
int64_t TI7050DeviceForm::ModuleID() const { return Module<TDCONDevice>(*FDevice).ID(); }
void TI7050DeviceForm::SetModuleID(int64_t AValue) { Module<TDCONDevice>(*FDevice).SetID(uint8_t(AValue)); }

TI7012DeviceForm::TI7012DeviceForm(QWidget* AOwner) : TBlockListModuleForm(AOwner, I7012_KIND) {
  setObjectName("I7012DeviceForm");
}
int64_t TI7012DeviceForm::ModuleID() const { return Module<TDCONDevice>(*FDevice).ID(); }
void TI7012DeviceForm::SetModuleID(int64_t AValue) { Module<TDCONDevice>(*FDevice).SetID(uint8_t(AValue)); }

// One factory per device type, covering the six types these forms edit.
void RegisterDconDeviceForms() {
  TDeviceForm::AddFormCreator(dtI7017, NewDeviceForm<TI7017DeviceForm>);
  TDeviceForm::AddFormCreator(dtI7043, NewDeviceForm<TI7043DeviceForm>);
  TDeviceForm::AddFormCreator(dtIVTM7M, NewDeviceForm<TIVTM7MDeviceForm>);
  TDeviceForm::AddFormCreator(dtI7041, NewDeviceForm<TI7041DeviceForm>);
  TDeviceForm::AddFormCreator(dtI7050, NewDeviceForm<TI7050DeviceForm>);
  TDeviceForm::AddFormCreator(dtI7012, NewDeviceForm<TI7012DeviceForm>);
}

}  // namespace zorvu::gui
