/*
 * Builds the per-tag MQTT frame: broker, auto-configuration, payload type and format, topic
 * naming, and one publish and one subscribe group. It edits in place the TTag it is given by
 * reference, so that tag must outlive the frame. On the first show, and again whenever its tab
 * page becomes current, PageShown copies the device defaults into a new tag and Fill redraws
 * everything. A user edit writes one setting and redraws only what depends on it. FFilling marks
 * redraws so the connected handlers ignore the signals those redraws cause.
 */
#include "gui/editors/MQTTTagSettingsForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <array>

#include "gui/editors/EditHelpers.h"
#include "gui/editors/EditorForms.h"
#include "gui/editors/MQTTBrokersBox.h"
#include "gui/main/QtText.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"
#include "servers/mqtt/MQTTTopics.h"

namespace zorvu::gui {

namespace {

// The payload code for text. Its three list entries differ only in the string type stored
// alongside it.
constexpr uint16_t TEXT_TYPE = 8;
constexpr int FIRST_TEXT_POSITION = 13;
// PAYLOAD_TYPES and PAYLOAD_NAMES are parallel. Positions 13 to 15 all store TEXT_TYPE, and the
// position minus FIRST_TEXT_POSITION is the string type.
constexpr std::array<uint16_t, 16> PAYLOAD_TYPES = {11, 17, 16, 18, 2, 19, 3, 21, 20, 4, 5, 7, 272, 8, 8, 8};
constexpr std::array<const char*, 16> PAYLOAD_NAMES = {
    "Bool",  "UInt8", "Int8",     "UInt16",   "Int16",         "UIn32",            "Int32",        "UInt64",
    "Int64", "Float", "Double",   "DateTime", "UnixTime",      "String (ASCII)",   "String (Unicode)", "String (UTF8)"};

// Codes for which the format box offers a byte order, low byte first or high byte first.
bool HasByteOrder(uint16_t ACode) {
  switch (ACode) {
    case 2: case 3: case 4: case 5: case 7: case 16: case 18: case 19: case 20:
      return true;
    default:
      return false;
  }
}

// Sets the object name and returns the widget, so creating and naming fit in one assignment.
template <class T>
T* Named(T* AWidget, const char* AName) {
  AWidget->setObjectName(AName);
  return AWidget;
}

}  // namespace

uint16_t TMQTTTagSettingsForm::PayloadTypeCode(int APosition) {
  // Positions outside 0..15 give code 0.
  return APosition >= 0 && APosition < int(PAYLOAD_TYPES.size()) ? PAYLOAD_TYPES[size_t(APosition)] : 0;
}

int TMQTTTagSettingsForm::PayloadTypePosition(uint16_t ACode, uint8_t AStringType) {
  // Text is located by string type: string type 1 gives position 14, and a string type beyond
  // stUTF8 has no entry. Other codes are searched only before the text entries. The -1 returned
  // for an unknown code makes Fill leave the box as it is.
  if (ACode == TEXT_TYPE) return AStringType <= stUTF8 ? FIRST_TEXT_POSITION + AStringType : -1;
  for (int i = 0; i < FIRST_TEXT_POSITION; ++i)
    if (PAYLOAD_TYPES[size_t(i)] == ACode) return i;
  return -1;
}

TMQTTTagSettingsForm::TMQTTTagSettingsForm(QWidget* AParent, TDevice* ADevice, TTag& ATag, bool ANewTag,
                                           bool AReadOnly)
    : TEmbeddedForm(AParent), FDevice(ADevice), FTag(ATag), FNewTag(ANewTag), FReadOnly(AReadOnly) {
  setObjectName("MQTTTagSettingsForm");
  // Controls must exist before handlers connect to them; nothing is filled until the first show.
  CreateControls();
  ConnectControls();
}

void TMQTTTagSettingsForm::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QGridLayout;
  layout->addLayout(top);
  Label5 = Named(new QLabel(Q("MQTT брокер"), this), "Label5");
  MQTTBrokersBox = Named(new QComboBox(this), "MQTTBrokersBox");
  AutoConfigCheckBox = Named(new QCheckBox(Q("Конфигурировать автоматически"), this), "AutoConfigCheckBox");
  top->addWidget(Label5, 0, 0);
  top->addWidget(MQTTBrokersBox, 0, 1);
  top->addWidget(AutoConfigCheckBox, 0, 2);
  Label1 = Named(new QLabel(Q("Тип данных в брокере"), this), "Label1");
  MQTTDataTypeBox = Named(new QComboBox(this), "MQTTDataTypeBox");
  for (const char* name : PAYLOAD_NAMES) MQTTDataTypeBox->addItem(Q(name));
  top->addWidget(Label1, 1, 0);
  top->addWidget(MQTTDataTypeBox, 1, 1);
  DataFormatLabel = Named(new QLabel(Q("Формат"), this), "DataFormatLabel");
  DataFormatBox = Named(new QComboBox(this), "DataFormatBox");
  PointsEdit = Named(new QLineEdit(this), "PointsEdit");
  auto* format = new QHBoxLayout;
  format->addWidget(DataFormatBox, 2);
  format->addWidget(PointsEdit, 1);
  top->addWidget(DataFormatLabel, 2, 0);
  // Under the check box too: the byte-order texts are the longest of the list.
  top->addLayout(format, 2, 1, 1, 2);
  top->setColumnStretch(1, 1);

  TopicsGroupBox = Named(new QGroupBox(Q(" Топик "), this), "TopicsGroupBox");
  auto* topics = new QGridLayout(TopicsGroupBox);
  FullPathButton = Named(new QRadioButton(Q("Путь"), TopicsGroupBox), "FullPathButton");
  HashSummButton = Named(new QRadioButton(Q("Хеш"), TopicsGroupBox), "HashSummButton");
  ManualButton = Named(new QRadioButton(Q("Ручной ввод"), TopicsGroupBox), "ManualButton");
  topics->addWidget(FullPathButton, 0, 0);
  topics->addWidget(HashSummButton, 0, 1);
  topics->addWidget(ManualButton, 0, 2);
  topics->addWidget(new QLabel(Q("MQTT топик"), TopicsGroupBox), 1, 0);
  MQTTTopicEdit = Named(new QLineEdit(TopicsGroupBox), "MQTTTopicEdit");
  topics->addWidget(MQTTTopicEdit, 1, 1, 1, 2);
  layout->addWidget(TopicsGroupBox);

  auto* directions = new QHBoxLayout;
  layout->addLayout(directions);
  // Builds one direction group in the same grid shape for publish and subscribe. It returns the
  // grid so the caller can add group-specific controls. The bottom topic line is read-only and
  // shows the derived topic.
  auto group = [&](QGroupBox*& ABox, const char* AName, const char* ACaption, QCheckBox*& ACheck, const char* ACheckName,
                   const char* ACheckCaption, QLabel*& AQosLabel, const char* AQosLabelName, QComboBox*& AQos,
                   const char* AQosName, QLabel*& ASuffixLabel, const char* ASuffixLabelName, QLineEdit*& ASuffix,
                   const char* ASuffixName, QLineEdit*& ATopic, const char* ATopicName) {
    ABox = Named(new QGroupBox(Q(ACaption), this), AName);
    auto* grid = new QGridLayout(ABox);
    ACheck = Named(new QCheckBox(Q(ACheckCaption), ABox), ACheckName);
    grid->addWidget(ACheck, 0, 0, 1, 2);
    AQosLabel = Named(new QLabel(Q("Qos"), ABox), AQosLabelName);
    AQos = Named(new QComboBox(ABox), AQosName);
    AQos->addItems({"0", "1", "2"});
    grid->addWidget(AQosLabel, 1, 0);
    grid->addWidget(AQos, 1, 1);
    ASuffixLabel = Named(new QLabel(Q("Суффикс"), ABox), ASuffixLabelName);
    ASuffix = Named(new QLineEdit(ABox), ASuffixName);
    grid->addWidget(ASuffixLabel, 3, 0);
    grid->addWidget(ASuffix, 3, 1, 1, 2);
    ATopic = Named(new QLineEdit(ABox), ATopicName);
    ATopic->setReadOnly(true);
    grid->addWidget(ATopic, 4, 0, 1, 3);
    grid->setRowStretch(5, 1);
    directions->addWidget(ABox, 1);
    return grid;
  };
  QGridLayout* pub = group(PublicGroupBox, "PublicGroupBox", "Публикация", MQTTPublishCheckBox, "MQTTPublishCheckBox",
                           "Опубликовать", PubQosLabel, "PubQosLabel", PublicComboBox, "PublicComboBox", PubSuffixLabel,
                           "PubSuffixLabel", PubSuffixEdit, "PubSuffixEdit", PubTopicEdit, "PubTopicEdit");
  // Retain goes into the publish group alone, in row 1 beside the QoS box.
  MQTTRetainCheckBox = Named(new QCheckBox(Q("Retain"), PublicGroupBox), "MQTTRetainCheckBox");
  pub->addWidget(MQTTRetainCheckBox, 1, 2);
  group(SubscribeGroupBox, "SubscribeGroupBox", "Подписка", MQTTSubscribeCheckBox, "MQTTSubscribeCheckBox",
        "Подписаться", SubQosLabel, "SubQosLabel", SubscribeComboBox, "SubscribeComboBox", SubSuffixLabel,
        "SubSuffixLabel", SubSuffixEdit, "SubSuffixEdit", SubTopicEdit, "SubTopicEdit");
  layout->addStretch(1);
}

void TMQTTTagSettingsForm::ConnectControls() {
  // Wraps a handler so it ignores the signal's arguments and does nothing while FFilling is
  // raised.
  auto guarded = [this](auto AHandler) {
    return [this, AHandler](auto&&...) {
      if (!FFilling) AHandler();
    };
  };
  connect(AutoConfigCheckBox, &QCheckBox::toggled, this, guarded([this] {
            FTag.SetMQTTAutoConfig(AutoConfigCheckBox->isChecked());
            // Auto-configuration changes the suffixes and which edits are enabled, so the whole
            // frame is redrawn.
            Fill();
          }));
  connect(MQTTBrokersBox, &QComboBox::currentIndexChanged, this, guarded([this] { BrokerChanged(); }));
  // clicked and textEdited fire only on user action, not when Fill or TopicDisplayRefresh sets the
  // control. toggled and currentIndexChanged also fire on programmatic changes and rely on
  // FFilling alone.
  connect(FullPathButton, &QRadioButton::clicked, this, guarded([this] { NamingChanged(mqttNameFull); }));
  connect(HashSummButton, &QRadioButton::clicked, this, guarded([this] { NamingChanged(mqttNameHash); }));
  connect(ManualButton, &QRadioButton::clicked, this, guarded([this] { NamingChanged(mqttNameManual); }));
  connect(MQTTTopicEdit, &QLineEdit::textEdited, this, guarded([this] {
            FTag.SetMQTTTopic(MQTTTopicEdit->text().toStdString());
            TopicDisplayRefresh();
          }));
  connect(PubSuffixEdit, &QLineEdit::textEdited, this, guarded([this] {
            FTag.SetMQTTPublishSuffix(PubSuffixEdit->text().toStdString());
            TopicDisplayRefresh();
          }));
  connect(SubSuffixEdit, &QLineEdit::textEdited, this, guarded([this] {
            FTag.SetMQTTSubscribeSuffix(SubSuffixEdit->text().toStdString());
            TopicDisplayRefresh();
          }));
  connect(MQTTPublishCheckBox, &QCheckBox::toggled, this, guarded([this] {
            FTag.SetMQTTPublish(MQTTPublishCheckBox->isChecked());
            PublishVisibility();
          }));
  connect(MQTTSubscribeCheckBox, &QCheckBox::toggled, this, guarded([this] {
            FTag.SetMQTTSubscribe(MQTTSubscribeCheckBox->isChecked());
            SubscribeVisibility();
          }));
  connect(PublicComboBox, &QComboBox::currentIndexChanged, this, guarded([this] {
            // Index -1 comes when the box is cleared and is skipped.
            if (PublicComboBox->currentIndex() >= 0) FTag.SetMQTTPUBQOS(uint8_t(PublicComboBox->currentIndex()));
          }));
  connect(SubscribeComboBox, &QComboBox::currentIndexChanged, this, guarded([this] {
            if (SubscribeComboBox->currentIndex() >= 0) FTag.SetMQTTSUBQOS(uint8_t(SubscribeComboBox->currentIndex()));
          }));
  connect(MQTTRetainCheckBox, &QCheckBox::toggled, this,
          guarded([this] { FTag.SetMQTTRetain(MQTTRetainCheckBox->isChecked()); }));
  connect(MQTTDataTypeBox, &QComboBox::currentIndexChanged, this, guarded([this] { DataTypeChanged(); }));
  connect(DataFormatBox, &QComboBox::currentIndexChanged, this, guarded([this] {
            const int position = DataFormatBox->currentIndex();
            // The box lists byte orders only for byte-order types: index 0 means low byte first
            // and index 1 high byte first.
            if (HasByteOrder(FTag.MQTTDataType()) && position >= 0)
              FTag.SetMQTTDataFormat(position == 0 ? mqttdfLSB : mqttdfMSB);
          }));
  connect(PointsEdit, &QLineEdit::textEdited, this, guarded([this] {
            uint8_t points = FTag.MQTTPoints();
            // points starts as the tag's value and is written back only when the text passes the
            // range check.
            if (CheckEditInt(*PointsEdit, points, PositiveRangeCheck(TAG_MQTT_POINTS_RANGE)))
              FTag.SetMQTTPoints(points);
          }));
}

void TMQTTTagSettingsForm::showEvent(QShowEvent* AEvent) {
  // The connection and the first PageShown happen only once, on the first show event.
  if (!FShown) {
    FShown = true;
    // On a tab page the step runs again each time the page is shown.
    QWidget* page = parentWidget();
    // A QTabWidget keeps its pages in an inner QStackedWidget, so the page, stack and tab widget
    // are three parents up. In the system-tag dialog the chain has no tabs, and PageShown runs
    // only here.
    auto* stack = page ? qobject_cast<QStackedWidget*>(page->parentWidget()) : nullptr;
    if (auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr) {
      connect(tabs, &QTabWidget::currentChanged, this, [this, tabs, page](int AIndex) {
        if (tabs->widget(AIndex) == page) PageShown();
      });
    }
    PageShown();
  }
  TEmbeddedForm::showEvent(AEvent);
}

void TMQTTTagSettingsForm::PageShown() {
  // Every time the page is shown, a new tag takes the device's current auto-configuration, naming
  // and broker. Without a device, as when the owner is not a TDevice, the tag keeps its own.
  if (FNewTag && FDevice) {
    FTag.SetMQTTAutoConfig(FDevice->MQTTAutoConfig());
    FTag.SetMQTTNaming(FDevice->MQTTNaming());
    FTag.SetMQTTBrokerGuid(FDevice->MQTTBrokerGuid());
  }
  Fill();
}

void TMQTTTagSettingsForm::TopicName() {
  FTag.SetMQTTTopic(MakeMQTTBaseTopic(FTag, FTag.MQTTNaming(), FTag.MQTTTopic()));
}

void TMQTTTagSettingsForm::TopicDisplayRefresh() {
  // The previous FFilling is saved and restored. A call from inside Fill therefore leaves it
  // raised, while a call from a handler lowers it again.
  const bool filling = FFilling;
  FFilling = true;
  TopicName();
  // This runs after TopicName, so it works from the newly stored base topic.
  FTag.UpdateMQTTTopicNames();
  MQTTTopicEdit->setText(Q(FTag.MQTTTopic()));
  switch (FTag.MQTTNaming()) {
    case mqttNameFull: FullPathButton->setChecked(true); break;
    case mqttNameHash: HashSummButton->setChecked(true); break;
    default: ManualButton->setChecked(true); break;
  }
  // Under auto-configuration the suffixes have just taken the broker's.
  PubSuffixEdit->setText(Q(FTag.MQTTPublishSuffix()));
  SubSuffixEdit->setText(Q(FTag.MQTTSubscribeSuffix()));
  PubTopicEdit->setText(Q(FTag.MQTTPubTopic()));
  SubTopicEdit->setText(Q(FTag.MQTTSubTopic()));
  FFilling = filling;
}

void TMQTTTagSettingsForm::PublishVisibility() {
  // The publish check box itself stays visible, so the direction can be switched back on.
  const bool on = MQTTPublishCheckBox->isChecked();
  for (QWidget* control : {static_cast<QWidget*>(MQTTRetainCheckBox), static_cast<QWidget*>(PubQosLabel),
                           static_cast<QWidget*>(PublicComboBox), static_cast<QWidget*>(PubSuffixLabel),
                           static_cast<QWidget*>(PubSuffixEdit), static_cast<QWidget*>(PubTopicEdit)})
    control->setVisible(on);
}

void TMQTTTagSettingsForm::SubscribeVisibility() {
  const bool on = MQTTSubscribeCheckBox->isChecked();
  for (QWidget* control : {static_cast<QWidget*>(SubQosLabel), static_cast<QWidget*>(SubscribeComboBox),
                           static_cast<QWidget*>(SubSuffixLabel), static_cast<QWidget*>(SubSuffixEdit),
                           static_cast<QWidget*>(SubTopicEdit)})
    control->setVisible(on);
}

void TMQTTTagSettingsForm::FormatListRebuild() {
  const bool filling = FFilling;
  FFilling = true;
  const uint16_t type = FTag.MQTTDataType();
  // The box is emptied here, so ShowFormat must run afterwards to select an item in the new list.
  DataFormatBox->clear();
  if (HasByteOrder(type)) {
    DataFormatLabel->setText(Q("Формат"));
    DataFormatLabel->show();
    DataFormatBox->show();
    DataFormatBox->addItems({Q("Младшим байтом вперёд"), Q("Старшим байтом вперёд")});
  } else if (type == 8 || type == 11 || type == 17) {
    DataFormatLabel->hide();
    DataFormatBox->hide();
  }
  // Digits after the point only for a floating-point tag sent as text.
  const uint16_t own = FTag.GetvType();
  // For example, a tag of own type 5 sent as TEXT_TYPE shows the points edit, and the label is
  // renamed and shown even though the byte-order box is hidden.
  const bool points = type == TEXT_TYPE && (own == 4 || own == 5);
  PointsEdit->setVisible(points);
  if (points) {
    DataFormatLabel->setText(Q("Знаков после запятой"));
    DataFormatLabel->show();
  }
  FFilling = filling;
}

void TMQTTTagSettingsForm::ShowFormat() {
  const bool filling = FFilling;
  FFilling = true;
  const TMQTTDataFormat format = FTag.MQTTDataFormat();
  // A format other than LSB or MSB clears the selection.
  DataFormatBox->setCurrentIndex(format == mqttdfLSB ? 0 : format == mqttdfMSB ? 1 : -1);
  FFilling = filling;
}

void TMQTTTagSettingsForm::Enabling() {
  const bool writable = !FReadOnly;
  // Everything is enabled or disabled first, and the lines after narrow that, so their order
  // matters.
  for (QWidget* control : findChildren<QWidget*>()) control->setEnabled(writable);
  PubSuffixEdit->setEnabled(writable && !FTag.MQTTAutoConfig());
  SubSuffixEdit->setEnabled(writable && !FTag.MQTTAutoConfig());
  // The topic can be typed by hand only under the manual naming rule.
  MQTTTopicEdit->setEnabled(writable && ManualButton->isChecked());
  // A direction the tag does not allow is closed whole; a read-only frame opens nothing.
  for (auto [box, allowed] : {std::pair{PublicGroupBox, FTag.GetMQTTEnablePublish()},
                              std::pair{SubscribeGroupBox, FTag.GetMQTTEnableSubscribe()}}) {
    if (!allowed) EnableInside(*box, false);
  }
  // When GetMQQTOnlyDevice is true, the broker box and both direction check boxes are disabled.
  const bool ownBroker = writable && !FTag.GetMQQTOnlyDevice();
  MQTTBrokersBox->setEnabled(ownBroker);
  MQTTPublishCheckBox->setEnabled(ownBroker && FTag.GetMQTTEnablePublish());
  MQTTSubscribeCheckBox->setEnabled(ownBroker && FTag.GetMQTTEnableSubscribe());
}

void TMQTTTagSettingsForm::Fill() {
  // Fill ends with FFilling lowered, whatever its value was before.
  FFilling = true;
  FillMQTTBrokersBox(*MQTTBrokersBox, FTag.MQTTBrokerGuid());
  AutoConfigCheckBox->setChecked(FTag.MQTTAutoConfig());
  TopicDisplayRefresh();
  MQTTPublishCheckBox->setChecked(FTag.MQTTPublish());
  // A QoS above 2 has no entry and clears the selection.
  PublicComboBox->setCurrentIndex(FTag.MQTTPUBQOS() <= 2 ? FTag.MQTTPUBQOS() : -1);
  MQTTRetainCheckBox->setChecked(FTag.MQTTRetain());
  PublishVisibility();
  MQTTSubscribeCheckBox->setChecked(FTag.MQTTSubscribe());
  SubscribeComboBox->setCurrentIndex(FTag.MQTTSUBQOS() <= 2 ? FTag.MQTTSUBQOS() : -1);
  SubscribeVisibility();
  const int position = PayloadTypePosition(FTag.MQTTDataType(), FTag.MQTTStringType());
  if (position >= 0) MQTTDataTypeBox->setCurrentIndex(position);
  // The format list is rebuilt for the type just shown before ShowFormat selects in it.
  FormatListRebuild();
  ShowFormat();
  PointsEdit->setText(QString::number(FTag.MQTTPoints()));
  // The field shows the tag's value again: an earlier refusal no longer holds.
  UnmarkEdit(*PointsEdit);
  // Enabling comes last because it reads the auto-config flag and the naming button set above.
  Enabling();
  FFilling = false;
}

void TMQTTTagSettingsForm::BrokerChanged() {
  // The broker name is cleared first, so a failed selection leaves no stale name.
  FTag.SetMQTTBroker(std::string());
  std::string name;
  TGUID guid;
  if (SelectedMQTTBroker(*MQTTBrokersBox, name, guid)) {
    FTag.SetMQTTBroker(name);
    FTag.SetMQTTBrokerGuid(guid);
    TopicDisplayRefresh();
  } else {
    // Without a selection the guid is reset to a default-constructed TGUID, and the topics are not
    // redrawn.
    FTag.SetMQTTBrokerGuid(TGUID());
  }
}

void TMQTTTagSettingsForm::NamingChanged(int ANaming) {
  FTag.SetMQTTNaming(static_cast<TMQTTNamingRule>(ANaming));
  // TopicDisplayRefresh checks the matching radio button before Enabling reads ManualButton to
  // open or close the topic edit.
  TopicDisplayRefresh();
  Enabling();
}

void TMQTTTagSettingsForm::DataTypeChanged() {
  const int position = MQTTDataTypeBox->currentIndex();
  if (position < 0) return;
  FTag.SetMQTTDataType(PayloadTypeCode(position));
  // Only text positions set the string type: position 15 stores TEXT_TYPE with string type 2.
  // Other positions leave the string type as it was.
  if (position >= FIRST_TEXT_POSITION) FTag.SetMQTTStringType(static_cast<TStringType>(position - FIRST_TEXT_POSITION));
  FormatListRebuild();
  ShowFormat();
}

}  // namespace zorvu::gui
