#pragma once
// TSNMPTagForm: the tag editor of the SNMP agent: the object's OID, its SNMP type and decoding
// (which decide the tag's value type, SnmpTypeTable.h), and its poll and access settings. The
// OID, periods, access, description and OPC update are taken on OK.
#include "gui/editors/EditorForms.h"
#include "gui/editors/EditorRows.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace zorvu {
class TSNMPTag;
}

namespace zorvu::gui {

class TSNMPTagForm : public TTagForm {
  Q_OBJECT
 public:
  explicit TSNMPTagForm(QWidget* AOwner);
  ~TSNMPTagForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *SettingsSheet = nullptr, *ScaleSheet = nullptr, *MQTTSheet = nullptr;
  QLineEdit *TagNameEdit = nullptr, *OIDEdit = nullptr;
  QComboBox *DataTypeBox = nullptr, *DecodeBox = nullptr, *AccessBox = nullptr;
  QLabel* DecodeBoxLabel = nullptr;
  QPlainTextEdit* DescrMemo = nullptr;
  QLineEdit *PeriodEdit = nullptr, *ResPeriodEdit = nullptr;
  QCheckBox *OPCUpdateCheckBox = nullptr, *PollOnceCheckBox = nullptr;

  TSNMPTag& SNMPTag() const;

 protected:
  void ShowSettings() override;
  bool ApplySettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  QWidget* GetScaleParent() override { return ScaleSheet; }
  void CreateEditedTag() override;

 private:
  void FillDecodeList();
  void UpdateValueType();
  void DataTypeChanged();
  void DecodeChanged();

  TTagPollRows FPoll;
  bool FFilling = false;
};

// The OID as stored: one leading "." removed.
std::string StoredOID(const std::string& AText);

void RegisterSNMPTagForm();

}  // namespace zorvu::gui
