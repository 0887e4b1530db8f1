#pragma once
// TSimpleTagForm: the tag editor of the kinds whose tags the device fixes itself (the DCON
// modules, the IVTM-7M, the service device, the VSE): name, description, the OPC update
// switch, and the scaling and MQTT frames.
#include "gui/editors/EditorForms.h"

class QCheckBox;
class QTabWidget;

namespace zorvu::gui {

class TSimpleTagForm : public TTagForm {
  Q_OBJECT
 public:
  explicit TSimpleTagForm(QWidget* AOwner);
  ~TSimpleTagForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *SettingsSheet = nullptr, *ScaleSheet = nullptr, *MQTTSheet = nullptr;
  QLineEdit *TagNameEdit = nullptr, *TagDescriptionEdit = nullptr;
  QCheckBox* OPCUpdateCheckBox = nullptr;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  QWidget* GetScaleParent() override { return ScaleSheet; }
  void CreateEditedTag() override;

 private:
  bool FFilling = false;
};

// The kinds this editor serves.
constexpr TDeviceType SIMPLE_TAG_FORM_TYPES[] = {dtI7017, dtI7041, dtI7043, dtI7050,
                                                 dtI7012, dtIVTM7M, dtService, dtVSE};
void RegisterSimpleTagForm();

}  // namespace zorvu::gui
