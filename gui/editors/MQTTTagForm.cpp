/*
 * Builds the MQTT tag editor with a settings tab and an MQTT tab; GetMQTTParent hands the MQTT tab
 * to the base form. Every control handler writes straight into the edited tag, which
 * CreateEditedTag makes as a TMQTTDeviceTag and EditedTag reaches as a TDefaultValueTag.
 * ShowSettings fills the controls with FFilling raised so the handlers stay quiet. Later changes
 * to data type or access refresh the default-value controls and refill the MQTT frame, whose
 * fields depend on both.
 */
#include "gui/editors/MQTTTagForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <array>
#include <exception>

#include "foundation/Value.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/MQTTTagSettingsForm.h"
#include "gui/main/QtText.h"
#include "servers/mqtt/MQTTDevice.h"

namespace zorvu::gui {

namespace {

// DATA_TYPES and DATA_TYPE_NAMES are parallel: position i in the data type box shows
// DATA_TYPE_NAMES[i] and stores DATA_TYPES[i].
constexpr std::array<uint16_t, 6> DATA_TYPES = {varBoolean, varInt64, varUInt64, varDouble, varDate, varOleStr};
constexpr std::array<const char*, 6> DATA_TYPE_NAMES = {"Bool", "Int", "UInt", "Float", "DateTime", "String"};

}  // namespace

uint16_t TMQTTTagForm::DataTypeCode(int APosition) {
  // Any position outside 0..5, such as -1 from an emptied box, maps to varOleStr.
  return APosition >= 0 && APosition < int(DATA_TYPES.size()) ? DATA_TYPES[size_t(APosition)] : varOleStr;
}

int TMQTTTagForm::DataTypePosition(uint16_t ACode) {
  for (size_t i = 0; i < DATA_TYPES.size(); ++i)
    if (DATA_TYPES[i] == ACode) return int(i);
  // An unknown code selects position 5, String.
  return int(DATA_TYPES.size()) - 1;
}

TMQTTTagForm::TMQTTTagForm(QWidget* AOwner) : TTagForm(AOwner) {
  setObjectName("MQTTTagForm");
  auto* layout = new QVBoxLayout(MainPanel);
  layout->setContentsMargins(0, 0, 0, 0);
  PageControl = new QTabWidget(MainPanel);
  PageControl->setObjectName("PageControl");
  layout->addWidget(PageControl);
  SettingsSheet = new QWidget;
  SettingsSheet->setObjectName("SettingsSheet");
  PageControl->addTab(SettingsSheet, Q("Настройки тега"));
  MQTTSheet = new QWidget;
  MQTTSheet->setObjectName("MQTTSheet");
  PageControl->addTab(MQTTSheet, Q("MQTT"));

  auto* page = new QFormLayout(SettingsSheet);
  auto named = [](auto* AWidget, const char* AName) {
    AWidget->setObjectName(AName);
    return AWidget;
  };
  TagNameEdit = named(new QLineEdit(SettingsSheet), "TagNameEdit");
  page->addRow(Q("Имя тега"), TagNameEdit);
  TagDescriptionEdit = named(new QLineEdit(SettingsSheet), "TagDescriptionEdit");
  page->addRow(Q("Описание тега"), TagDescriptionEdit);
  DataFormatLabel = named(new QLabel(Q("Тип строки"), SettingsSheet), "DataFormatLabel");
  DataFormatBox = named(new QComboBox(SettingsSheet), "DataFormatBox");
  page->addRow(DataFormatLabel, DataFormatBox);
  OPCUpdateCheckBox = named(new QCheckBox(Q("Обновлять в OPC при отсутствии изменений"), SettingsSheet),
                            "OPCUpdateCheckBox");
  OPCUpdateCheckBox->setToolTip(Q("Обновляет значение тега в OPC пространстве даже если оно не изменилось."));
  page->addRow(OPCUpdateCheckBox);
  AccessLabel = named(new QLabel(Q("Доступ"), SettingsSheet), "AccessLabel");
  AccessComboBox = named(new QComboBox(SettingsSheet), "AccessComboBox");
  AccessComboBox->addItems({Q("Чтение и запись"), Q("Только чтение"), Q("Только запись")});
  page->addRow(AccessLabel, AccessComboBox);
  DefaultValueGroupBox = named(new QGroupBox(Q(" Значение по умолчанию "), SettingsSheet), "DefaultValueGroupBox");
  auto* defaults = new QFormLayout(DefaultValueGroupBox);
  EnableDefaultValueBox =
      named(new QCheckBox(Q("Выставить значение по умолчанию"), DefaultValueGroupBox), "EnableDefaultValueBox");
  defaults->addRow(EnableDefaultValueBox);
  DefaultValueLabel = named(new QLabel(Q("Значение по умолчанию"), DefaultValueGroupBox), "DefaultValueLabel");
  DefaultValueEdit = named(new QLineEdit(DefaultValueGroupBox), "DefaultValueEdit");
  DefaultValueBox = named(new QComboBox(DefaultValueGroupBox), "DefaultValueBox");
  // Index 0 stands for false and 1 for true; the DefaultValueBox handler relies on this order.
  DefaultValueBox->addItems({"False", "True"});
  auto* value = new QHBoxLayout;
  value->addWidget(DefaultValueEdit, 1);
  value->addWidget(DefaultValueBox, 1);
  defaults->addRow(DefaultValueLabel, value);
  page->addRow(DefaultValueGroupBox);
  resize(560, 460);
  // Handlers are connected only after every control exists. ShowSettings, not the constructor,
  // puts tag data into the controls.
  ConnectControls();
}

TDefaultValueTag& TMQTTTagForm::EditedTag() const { return static_cast<TDefaultValueTag&>(*FTag); }

void TMQTTTagForm::CreateEditedTag() {
  auto tag = std::make_unique<TMQTTDeviceTag>();
  if (FNewTag) {
    tag->SetName("Тег");
    // DefaultValueRefresh later replaces the null default with empty text, false or a zero of the
    // tag's type.
    tag->SetDefaultValue(Value::Null());
  }
  FTag = std::move(tag);
}

void TMQTTTagForm::ConnectControls() {
  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) TagNameEditChanged(*TagNameEdit);
  });
  connect(TagDescriptionEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) FTag->SetDescription(TagDescriptionEdit->text().toStdString());
  });
  connect(OPCUpdateCheckBox, &QCheckBox::toggled, this, [this](bool AChecked) {
    if (!FFilling) FTag->SetUpdateWithoutChanges(AChecked);
  });
  connect(DataFormatBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) DataTypeChanged();
  });
  connect(AccessComboBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) AccessChanged();
  });
  connect(EnableDefaultValueBox, &QCheckBox::toggled, this, [this](bool AChecked) {
    if (FFilling) return;
    EditedTag().SetEnableDefault(AChecked);
    DefaultValueRefresh();
  });
  connect(DefaultValueEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    UnmarkEdit(*DefaultValueEdit);
    EditedTag().SetDefaultValue(Value(DefaultValueEdit->text().toStdString()));
    CheckDefaultValue();
  });
  connect(DefaultValueBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    // Index -1 comes when the box is emptied and is ignored.
    if (!FFilling && AIndex >= 0) EditedTag().SetDefaultValue(Value(AIndex != 0));
  });
}

void TMQTTTagForm::RefillMQTTFrame() {
  // The base form's frame may be absent or of another class; then nothing is refilled.
  if (auto* frame = qobject_cast<TMQTTTagSettingsForm*>(MQTTSettingsForm())) frame->Fill();
}

void TMQTTTagForm::DataTypeChanged() {
  TDefaultValueTag& tag = EditedTag();
  const uint16_t old = tag.GetvType();
  const uint16_t type = DataTypeCode(DataFormatBox->currentIndex());
  // Choosing the same type again changes nothing, so the existing default is not reset.
  if (type == old) return;
  tag.SetvType(type);
  // Switching to or from string or boolean drops the default, and the refresh below sets a fresh
  // one; for example, Int with default 7 switched to Bool gives false. Between number and date
  // types the value is converted instead, so Int 7 switched to Float becomes a double 7.
  if (type == varOleStr || type == varBoolean || old == varOleStr || old == varBoolean) {
    tag.SetDefaultValue(Value::Null());
  } else {
    // A default that does not convert keeps its text; the refresh marks it.
    try {
      tag.SetDefaultValue(VarAsTypeEx(tag.DefaultValue(), type));
    } catch (const std::exception&) {
    }
  }
  DefaultValueRefresh();
  // The frame's format controls depend on the tag's own type, so it must see the new one.
  RefillMQTTFrame();
}

void TMQTTTagForm::AccessChanged() {
  TTag& tag = *FTag;
  // Positions map as follows: 0 is full access with subscribe and publish, 1 is read with
  // subscribe only, and 2 is write with publish only. Position -1 leaves the tag unchanged.
  switch (AccessComboBox->currentIndex()) {
    case 0:
      tag.SetAccessType(atFull);
      tag.SetMQTTSubscribe(true);
      tag.SetMQTTPublish(true);
      break;
    case 1:
      tag.SetAccessType(atRead);
      tag.SetMQTTSubscribe(true);
      tag.SetMQTTPublish(false);
      break;
    case 2:
      tag.SetAccessType(atWrite);
      tag.SetMQTTSubscribe(false);
      tag.SetMQTTPublish(true);
      break;
    default:
      return;
  }
  DefaultValueRefresh();
  // The frame's publish and subscribe check boxes must show the flags just set.
  RefillMQTTFrame();
}

void TMQTTTagForm::DefaultValueRefresh() {
  // FFilling stays raised for this scope, so setting the check box, combo and edit here does not
  // re-enter their handlers.
  TFlagScope filling(FFilling);
  TDefaultValueTag& tag = EditedTag();
  const bool writeOnly = tag.AccessType() == atWrite;
  // A write-only tag never keeps a default: the flag is cleared and its check box is disabled.
  if (writeOnly) tag.SetEnableDefault(false);
  const bool enabled = tag.EnableDefault();
  EnableDefaultValueBox->setEnabled(!FReadOnly && !writeOnly);
  EnableDefaultValueBox->setChecked(enabled);
  DefaultValueLabel->setVisible(enabled);
  DefaultValueEdit->setEnabled(!FReadOnly && enabled);
  DefaultValueBox->setEnabled(!FReadOnly && enabled);
  const uint16_t type = tag.GetvType();
  Value value = tag.DefaultValue();
  UnmarkEdit(*DefaultValueEdit);
  if (type == varBoolean) {
    DefaultValueBox->setVisible(enabled);
    DefaultValueEdit->setVisible(false);
    // An unset boolean default becomes false in the tag as well as in the box.
    if (value.IsNull() || value.IsEmpty()) tag.SetDefaultValue(value = Value(false));
    bool on = false;
    try {
      on = value.AsBoolean();
    } catch (const std::exception&) {
    }
    DefaultValueBox->setCurrentIndex(on ? 1 : 0);
    return;
  }
  DefaultValueBox->setVisible(false);
  DefaultValueEdit->setVisible(enabled);
  if (value.IsNull() || value.IsEmpty())
    tag.SetDefaultValue(value = type == varOleStr ? Value(std::string()) : VarAsTypeEx(Value(int32_t(0)), type));
  DefaultValueEdit->setText(QString::fromStdString(VarToStr(value)));
  CheckDefaultValue();
}

void TMQTTTagForm::CheckDefaultValue() {
  UnmarkEdit(*DefaultValueEdit);
  TDefaultValueTag& tag = EditedTag();
  const uint16_t type = tag.GetvType();
  // Disabled defaults need no check, and neither do string or boolean types: any text is a valid
  // string, and booleans come only from the box.
  if (!tag.EnableDefault() || type == varOleStr || type == varBoolean) return;
  // A default a number or date type cannot take is refused with the conversion's message: the tag
  // keeps the text, and OK waits until it converts (at a start it would not be set).
  try {
    VarAsTypeEx(tag.DefaultValue(), type);
  } catch (const std::exception& e) {
    RefuseNumber(*DefaultValueEdit, e.what());
  }
}

void TMQTTTagForm::ShowSettings() {
  TFlagScope filling(FFilling);
  DataFormatLabel->setText(Q("Тип данных"));
  DataFormatBox->clear();
  // On every show the list is rebuilt and the label renamed, before the type position is selected
  // in the list.
  for (const char* name : DATA_TYPE_NAMES) DataFormatBox->addItem(Q(name));
  TagNameEdit->setText(QString::fromStdString(FTag->Name()));
  TagDescriptionEdit->setText(QString::fromStdString(FTag->Description()));
  DataFormatBox->setCurrentIndex(DataTypePosition(FTag->GetvType()));
  // The refresh reads the access type from the tag, not from the access box, so it can run before
  // the box is set.
  DefaultValueRefresh();
  AccessComboBox->setCurrentIndex(FTag->AccessType());
  OPCUpdateCheckBox->setChecked(FTag->UpdateWithoutChanges());
}

void TMQTTTagForm::SetReadOnly(bool AReadOnly) {
  TTagForm::SetReadOnly(AReadOnly);
  // Only the settings sheet is handled here; the MQTT page is left to its frame.
  for (QWidget* control : SettingsSheet->findChildren<QWidget*>()) control->setEnabled(!AReadOnly);
}

}  // namespace zorvu::gui
