#pragma once
// TSpBusDeviceForm: the device editor of the eleven SPbus flow computers. Its fields are taken
// on OK; a number outside its field's range is marked while typing and keeps the old value.
#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QTabWidget;

namespace zorvu {
class TSpBusDevice;
}

namespace zorvu::gui {

// The SPbus kinds, in the order they register.
constexpr TDeviceType SPBUS_EDITOR_TYPES[] = {dtSPG761, dtSPG761_1, dtSPG762, dtSPG762_1, dtSPG763,   dtSPG763_1,
                                              dtSPT961, dtSPT961_1, dtSPT961M, dtSPT961_1M, dtSPT962};

class TSpBusDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  explicit TSpBusDeviceForm(QWidget* AOwner);
  ~TSpBusDeviceForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr;
  QLineEdit *DeviceNameEdit = nullptr, *IDEdit = nullptr, *DescrEdit = nullptr;
  QComboBox* SelfAddressBox = nullptr;
  QCheckBox* EnableBlockCheckBox = nullptr;
  QGroupBox* ChannelsGroupBox = nullptr;
  QLineEdit *ParamsCountEdit = nullptr, *TryCountEdit = nullptr, *TryDelayEdit = nullptr;
  QComboBox* AllTagsComboBox = nullptr;

  TSpBusDevice& SpBusDevice() const;

 protected:
  void ShowSettings() override;
  bool ApplySettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override;
  QWidget* GetMQTTParent() override { return TabSheet3; }
  void CreateEditedDevice(TDeviceType AType) override;

 private:
  // Marks the number fields by their ranges; stores nothing.
  void CheckNumbers();

  bool FFilling = false;
};

// The editor's caption for the kind ("" for a kind that is no SPbus computer).
const char* SpBusDeviceCaption(TDeviceType AType);

void RegisterSpBusDeviceForm();

}  // namespace zorvu::gui
