#pragma once
// What the OPC DA and OPC UA tag editors share: the "Настройки" page with name, data type,
// access, description and the OPC update switch around the kind's own address rows, the
// "MQTT" page, and "Выбрать", which picks the item from the server's browse tree. The kinds
// say what a picked item changes.
#include <span>

#include "clients/OPCServerClient.h"
#include "gui/editors/EditorForms.h"
#include "gui/editors/OPCClientEditorKit.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace zorvu::gui {

class TOPCClientTagForm : public TTagForm {
  Q_OBJECT
 public:
  QTabWidget* PageControl;
  QWidget *SettingsTabSheet, *MQTTSheet;
  QLineEdit* TagNameEdit;
  QPushButton* SelectButton;
  QComboBox* TagDataTypeBox;
  QComboBox* AccessComboBox;
  QPlainTextEdit* DescrMemo;
  QCheckBox* OPCUpdateCheckBox;

  // The connection browsing goes to; nullptr when the device names none of the kind.
  TOPCServerClient* OPCServer() const { return FOPCServer; }
  void SelectButtonClick();

 protected:
  TOPCClientTagForm(QWidget* AOwner, TOPCServerType AServerType, std::span<const TOPCTypeItem> ATypes);
  // The page's rows: the name first, then the kind's rows, then the common ones.
  void AddNameRow();
  void AddCommonRows();
  QFormLayout& SettingsLayout() const { return *FSettingsLayout; }
  // The common controls from the tag; the connection found again.
  void ShowCommonSettings();
  // The type box and the access box from the tag, filling.
  void ShowTypeAndAccess();
  // A new tag takes the item's type, access and description besides what the kind takes.
  void ApplyItemDetails(const TOPCBrowsedItem& AItem);
  virtual void ApplyBrowsedItem(const TOPCBrowsedItem& AItem) = 0;
  void RefreshMQTT();
  // Every input control of the page on or off (group boxes themselves stay on).
  static void EnableInputs(QWidget& APage, bool AEnabled);
  std::string ServerId() const;
  QWidget* GetMQTTParent() override { return MQTTSheet; }

  bool FFilling = false;
  TOPCServerClient* FOPCServer = nullptr;

 private:
  TOPCServerType FServerType;
  std::span<const TOPCTypeItem> FTypes;
  QFormLayout* FSettingsLayout;
};

}  // namespace zorvu::gui
