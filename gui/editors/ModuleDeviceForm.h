#pragma once
// TModuleDeviceForm: what the editors of the I/O modules (DCON I-7000, IVTM-7M) share: the
// device page with name, ID and description, the model radio buttons of modules that come in
// several models, the channel group box and the MQTT page. The ID is checked while typed (its
// range is the module's address width) and taken on OK; a refused ID stays as it was.
#include <QtWidgets/QGroupBox>
#include <cstdint>
#include <span>
#include <vector>

#include "gui/editors/EditorForms.h"

class QFormLayout;
class QRadioButton;
class QTabWidget;

namespace zorvu::gui {

struct TModuleModelButton {
  const char* Name;
  const char* Caption;
  int Value;
};

// One module editor's differences, as data.
struct TModuleFormKind {
  const char* Caption;
  std::span<const TModuleModelButton> Models;
  // The model is assigned at the click (else on OK).
  bool ModelAtClick;
  // Layout A: the label of the reserve period.
  const char* ResPeriodLabel;
  // I-7017: the data format list.
  bool DataFormat;
  // The widest ID the module's address takes.
  int64_t MaxID;
  // IVTM-7M: read-only greys the channel group box too.
  bool GreyChannels;
};

class TModuleDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  TModuleDeviceForm(QWidget* AOwner, const TModuleFormKind& AKind);
  ~TModuleDeviceForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr;
  QFormLayout* DeviceLayout = nullptr;
  QLineEdit *DeviceNameEdit = nullptr, *IDEdit = nullptr, *DescrEdit = nullptr;
  QGroupBox* ModelGroupBox = nullptr;
  std::vector<QRadioButton*> ModelButtons;
  QGroupBox* ChannelsGroupBox = nullptr;

  const TModuleFormKind& Kind() const { return FKind; }
  // The module's model and address; modules of one model keep the defaults.
  virtual int ModelValue() const { return -1; }
  virtual void SetModelValue(int) {}
  virtual int64_t ModuleID() const = 0;
  virtual void SetModuleID(int64_t AValue) = 0;

 protected:
  void ShowSettings() override;
  // The base check, then name, description and ID; then ApplyModuleSettings.
  bool ApplySettings() override;
  QWidget* GetChannelsParent() override { return ChannelsGroupBox; }
  QWidget* GetMQTTParent() override { return TabSheet3; }
  void CreateEditedDevice(TDeviceType AType) override;
  // The channel group box, made on the page given.
  QGroupBox* AddChannelsBox(QWidget* APage);
  void AddMQTTPage();
  // A model button that ends up checked after the user's click.
  virtual void ModelClicked(int AValue) = 0;
  virtual void ShowModuleSettings() = 0;
  virtual void ApplyModuleSettings() = 0;
  TEditCheck IDCheck() const;

  const TModuleFormKind& FKind;
  bool FFilling = false;
};

}  // namespace zorvu::gui
