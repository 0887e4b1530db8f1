#pragma once
// The per-tag MQTT binding a tag editor docks on its "MQTT" page: broker, payload type and
// format, topic naming and the resulting topics, publication and subscription. It edits the
// tag directly; the directions allowed are the tag's own (MQTTEnablePublish/Subscribe).
#include "gui/editors/EmbeddedForm.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace zorvu {
class TDevice;
class TTag;
}  // namespace zorvu

namespace zorvu::gui {

class TMQTTTagSettingsForm : public TEmbeddedForm {
  Q_OBJECT
 public:
  TMQTTTagSettingsForm(QWidget* AParent, TDevice* ADevice, TTag& ATag, bool ANewTag, bool AReadOnly);

  // Every control from the tag; editors call it after they change the tag's access or type.
  void Fill();
  TTag& Tag() const { return FTag; }

  // Payload type list: position -> type code (13..15 are text with the string types in order).
  static uint16_t PayloadTypeCode(int APosition);
  // The position of the tag's payload type; -1 for a code not in the list.
  static int PayloadTypePosition(uint16_t ACode, uint8_t AStringType);

  QLabel* Label5;
  QComboBox* MQTTBrokersBox;
  QCheckBox* AutoConfigCheckBox;
  QLabel* Label1;
  QComboBox* MQTTDataTypeBox;
  QLabel* DataFormatLabel;
  QComboBox* DataFormatBox;
  QLineEdit* PointsEdit;
  QGroupBox* TopicsGroupBox;
  QRadioButton* FullPathButton;
  QRadioButton* HashSummButton;
  QRadioButton* ManualButton;
  QLineEdit* MQTTTopicEdit;
  QGroupBox* PublicGroupBox;
  QCheckBox* MQTTPublishCheckBox;
  QLabel* PubQosLabel;
  QComboBox* PublicComboBox;
  QCheckBox* MQTTRetainCheckBox;
  QLabel* PubSuffixLabel;
  QLineEdit* PubSuffixEdit;
  QLineEdit* PubTopicEdit;
  QGroupBox* SubscribeGroupBox;
  QCheckBox* MQTTSubscribeCheckBox;
  QLabel* SubQosLabel;
  QComboBox* SubscribeComboBox;
  QLabel* SubSuffixLabel;
  QLineEdit* SubSuffixEdit;
  QLineEdit* SubTopicEdit;

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  void CreateControls();
  void ConnectControls();
  // Runs at the first showing and again whenever the hosting tab page is shown.
  void PageShown();
  void TopicName();
  void TopicDisplayRefresh();
  void PublishVisibility();
  void SubscribeVisibility();
  void FormatListRebuild();
  void ShowFormat();
  void Enabling();
  void BrokerChanged();
  void NamingChanged(int ANaming);
  void DataTypeChanged();

  TDevice* FDevice;
  TTag& FTag;
  bool FNewTag;
  bool FReadOnly;
  bool FShown = false;
  bool FFilling = false;
};

}  // namespace zorvu::gui
