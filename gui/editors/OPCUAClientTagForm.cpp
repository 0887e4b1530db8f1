/*
 * Builds the OPC UA tag editor and keeps the edited tag in step with it while the user types. The
 * constructor lays out the node-id group on the settings page, then the common rows, then the
 * monitored-item page, and connects each control to a handler that writes straight into the tag
 * through UATag. Every handler except the identifier text one returns at once while FFilling is
 * set; the identifier one reaches IdentChanged, which checks FFilling itself. ShowSettings raises
 * FFilling while it copies the tag into the controls, so filling them writes nothing back.
 * ApplyBrowsedItem takes a picked node's address and name through the same handlers.
 */
#include "gui/editors/OPCUAClientTagForm.h"

#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <charconv>
#include <limits>

#include "clients/OPCUAClientDevice.h"
#include "gui/editors/UpDownButtons.h"
#include "gui/main/QtText.h"

namespace zorvu::gui {

namespace {

// The validator lets through only ASCII digits, and also the empty text, so no sign or decimal
// point can be typed.
QLineEdit* DigitsEdit(QWidget* AParent, const char* AName) {
  auto* edit = new QLineEdit(AParent);
  edit->setObjectName(AName);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
  return edit;
}

// Items are added in the given order; the handlers below rely on an item's index matching the
// tag's enum value.
QComboBox* Combo(QWidget* AParent, const char* AName, std::initializer_list<const char*> AItems) {
  auto* box = new QComboBox(AParent);
  box->setObjectName(AName);
  for (const char* item : AItems) box->addItem(Q(item));
  return box;
}

// The buddy makes the label's mnemonic move focus to the given control.
QLabel* Label(QWidget* AParent, const char* AName, const char* ACaption, QWidget* ABuddy) {
  auto* label = new QLabel(Q(ACaption), AParent);
  label->setObjectName(AName);
  label->setBuddy(ABuddy);
  return label;
}

// The stored identifier as a number; 0 when it is not one.
uint32_t IdentNumber(const std::string& AIdent) {
  // A failed parse leaves the number unused, and the end check refuses trailing text: "42" gives
  // 42, while "42x", "" and "4294967296" (out of range) all give 0.
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(AIdent.data(), AIdent.data() + AIdent.size(), value);
  return error == std::errc() && end == AIdent.data() + AIdent.size() ? value : 0;
}

}  // namespace

TOPCUAClientTagForm::TOPCUAClientTagForm(QWidget* AOwner) : TOPCClientTagForm(AOwner, opctUA, UA_TAG_TYPES) {
  setObjectName("OPCUAClientTagForm");
  // The name row is added first, so it sits above the address group.
  AddNameRow();
  AddressGroupBox = new QGroupBox(Q(" Адрес "), SettingsTabSheet);
  AddressGroupBox->setObjectName("AddressGroupBox");
  auto* address = new QFormLayout(AddressGroupBox);
  IdentTypeBox = Combo(AddressGroupBox, "IdentTypeBox", {"Число", "Строка"});
  IdentTypeLable = Label(AddressGroupBox, "IdentTypeLable", "Тип", IdentTypeBox);
  address->addRow(IdentTypeLable, IdentTypeBox);
  auto* space = new QWidget(AddressGroupBox);
  auto* spaceLayout = new QHBoxLayout(space);
  spaceLayout->setContentsMargins(0, 0, 0, 0);
  spaceLayout->setSpacing(2);
  NamespaceEdit = DigitsEdit(space, "NamespaceEdit");
  // The buttons step between 0 and 100; typed text is checked against OPCUA_NAMESPACE_RANGE in the
  // handler below.
  NamespaceUpDown = new TUpDown(space, *NamespaceEdit, 0, 100);
  NamespaceUpDown->setObjectName("NamespaceUpDown");
  spaceLayout->addWidget(NamespaceEdit, 1);
  spaceLayout->addWidget(NamespaceUpDown);
  address->addRow(Q("Namespace"), space);
  auto* ident = new QWidget(AddressGroupBox);
  auto* identLayout = new QHBoxLayout(ident);
  identLayout->setContentsMargins(0, 0, 0, 0);
  IdentEdit = new QLineEdit(ident);
  IdentEdit->setObjectName("IdentEdit");
  // The base's select button is moved into the identifier row so that it sits beside the
  // identifier edit.
  SelectButton->setParent(ident);
  identLayout->addWidget(IdentEdit, 1);
  identLayout->addWidget(SelectButton);
  address->addRow(Q("Идентификатор"), ident);
  SettingsLayout().addRow(AddressGroupBox);
  // The common rows follow the address group on the same page.
  AddCommonRows();
  // The data type list starts at its first entry, which an unknown stored type leaves shown.
  TagDataTypeBox->setCurrentIndex(0);

  AddSettSheet = AddNamedPage(*PageControl, "AddSettSheet", "Дополнительно");
  auto* add = new QFormLayout(AddSettSheet);
  SamplingPeriodEdit = DigitsEdit(AddSettSheet, "SamplingPeriodEdit");
  add->addRow(Q("Период обновления, мс"), SamplingPeriodEdit);
  QueueSizeEdit = DigitsEdit(AddSettSheet, "QueueSizeEdit");
  add->addRow(Q("Размер очереди"), QueueSizeEdit);
  DeleteOldCheckBox = new QCheckBox(Q("Удалять те что старее"), AddSettSheet);
  DeleteOldCheckBox->setObjectName("DeleteOldCheckBox");
  add->addRow(DeleteOldCheckBox);
  EnableFilterBox = new QCheckBox(Q("Включить фильтр"), AddSettSheet);
  EnableFilterBox->setObjectName("EnableFilterBox");
  add->addRow(EnableFilterBox);
  FilterGroupBox = new QGroupBox(AddSettSheet);
  FilterGroupBox->setObjectName("FilterGroupBox");
  auto* filter = new QFormLayout(FilterGroupBox);
  TriggerBox = Combo(FilterGroupBox, "TriggerBox", {"Статус", "Статус/Значение", "Статус/Значение/Время"});
  filter->addRow(Label(FilterGroupBox, "TriggerLabel", "Тригер", TriggerBox), TriggerBox);
  DeadbandGroupBox = new QGroupBox(Q(" Зона нечувствительности "), FilterGroupBox);
  DeadbandGroupBox->setObjectName("DeadbandGroupBox");
  auto* deadband = new QFormLayout(DeadbandGroupBox);
  DeadbandTypeBox = Combo(DeadbandGroupBox, "DeadbandTypeBox", {"Нет", "Абсолютное значение", "Процент"});
  deadband->addRow(Label(DeadbandGroupBox, "DeadbandTypeLabel", "Тип", DeadbandTypeBox), DeadbandTypeBox);
  DeadbandValueEdit = new QLineEdit(DeadbandGroupBox);
  DeadbandValueEdit->setObjectName("DeadbandValueEdit");
  deadband->addRow(Q("Величина"), DeadbandValueEdit);
  filter->addRow(DeadbandGroupBox);
  add->addRow(FilterGroupBox);
  resize(480, 520);

  // Index 1 ("Строка") is a string identifier and anything else a numeric one; the current
  // identifier text is then checked again under the new kind.
  connect(IdentTypeBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (FFilling) return;
    UATag().SetIdentType(AIndex == 1 ? uaitString : uaitNumber);
    IdentChanged();
  });
  // No FFilling check is needed here because IdentChanged makes it.
  connect(IdentEdit, &QLineEdit::textChanged, this, [this] { IdentChanged(); });
  connect(NamespaceEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    // The check starts from the tag's current namespace, so a refused text leaves the tag
    // unchanged.
    uint16_t space = UATag().NameSpace();
    if (CheckEditInt(*NamespaceEdit, space, PositiveRangeCheck(OPCUA_NAMESPACE_RANGE))) UATag().SetNameSpace(space);
  });
  connect(SamplingPeriodEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    uint32_t interval = UATag().SamplingInterval();
    if (CheckEditInt(*SamplingPeriodEdit, interval, PositiveRangeCheck(OPCUA_SAMPLING_INTERVAL_RANGE)))
      UATag().SetSamplingInterval(interval);
  });
  connect(QueueSizeEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    uint16_t size = UATag().QueueSize();
    if (CheckEditInt(*QueueSizeEdit, size, PositiveRangeCheck(OPCUA_QUEUE_SIZE_RANGE))) UATag().SetQueueSize(size);
  });
  connect(DeleteOldCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) UATag().SetDiscardOldest(AOn);
  });
  connect(EnableFilterBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (FFilling) return;
    UATag().SetEnableFilter(AOn);
    // The filter group is shown only while filtering is on.
    FilterGroupBox->setVisible(AOn);
  });
  connect(TriggerBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    // Index -1 (no current item) is skipped; otherwise the index is used directly as the trigger
    // value.
    if (!FFilling && AIndex >= 0) UATag().SetChangeTrigger(static_cast<TUAChangeTrigger>(AIndex));
  });
  connect(DeadbandTypeBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) DeadbandTypeChanged();
  });
  connect(DeadbandValueEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    TEditCheck check;
    // The deadband value is stored only when the text passes the float check; otherwise the tag
    // keeps its previous value.
    check.PositiveOnly = EDITORS_POSITIVE_ONLY;
    double value = UATag().DeadbandValue();
    if (CheckEditFloat(*DeadbandValueEdit, value, check)) UATag().SetDeadbandValue(value);
  });
}

void TOPCUAClientTagForm::CreateEditedTag() {
  // Replaces any tag held before; UATag's cast depends on FTag holding this type.
  FTag = std::make_unique<TOPCUAClientTag>();
  setWindowTitle(Q("Настройки UA тега"));
}

// Precondition: FTag is set and holds a TOPCUAClientTag, as CreateEditedTag makes it.
TOPCUAClientTag& TOPCUAClientTagForm::UATag() const { return static_cast<TOPCUAClientTag&>(*FTag); }

void TOPCUAClientTagForm::IdentChanged() {
  if (FFilling) return;
  TOPCUAClientTag& tag = UATag();
  if (tag.IdentType() == uaitString) {
    // A string identifier takes any text, so a mark left from a numeric check is cleared.
    UnmarkEdit(*IdentEdit);
    tag.SetIdent(IdentEdit->text().toStdString());
    return;
  }
  TEditCheck check;
  check.PositiveOnly = EDITORS_POSITIVE_ONLY;
  check.Min = 0;
  check.Max = static_cast<double>(std::numeric_limits<uint32_t>::max());
  check.Wide = true;
  // The fallback is the stored identifier read as a number, so an int64 holds the whole range
  // 0..4294967295.
  int64_t value = IdentNumber(tag.Ident());
  CheckEditInt(*IdentEdit, value, check);
  // The identifier is stored whether or not the check passed. Example: switching kind with "abc"
  // typed gives IdentNumber("abc") = 0, the check refuses "abc", and the tag's identifier becomes
  // "0".
  tag.SetIdent(std::to_string(value));
}

void TOPCUAClientTagForm::DeadbandTypeChanged() {
  const int index = DeadbandTypeBox->currentIndex();
  // Only indexes inside the enum's range are stored; the value edit opens only for the absolute
  // and percent kinds.
  if (index >= uadtNone && index <= uadtPercent) UATag().SetDeadbandType(static_cast<TUADeadbandType>(index));
  DeadbandValueEdit->setEnabled(index == uadtValue || index == uadtPercent);
}

void TOPCUAClientTagForm::ShowSettings() {
  FFilling = true;
  TOPCUAClientTag& tag = UATag();
  NamespaceEdit->setText(QString::number(tag.NameSpace()));
  // Any kind other than numeric is shown as "Строка".
  IdentTypeBox->setCurrentIndex(tag.IdentType() != uaitNumber ? 1 : 0);
  IdentEdit->setText(Q(tag.Ident()));
  SamplingPeriodEdit->setText(QString::number(tag.SamplingInterval()));
  QueueSizeEdit->setText(QString::number(tag.QueueSize()));
  DeleteOldCheckBox->setChecked(tag.DiscardOldest());
  EnableFilterBox->setChecked(tag.EnableFilter());
  // A stored trigger or deadband kind beyond the list's last entry leaves that list on its
  // previous item.
  if (tag.ChangeTrigger() <= trigStatValTime) TriggerBox->setCurrentIndex(tag.ChangeTrigger());
  if (tag.DeadbandType() <= uadtPercent) DeadbandTypeBox->setCurrentIndex(tag.DeadbandType());
  // FFilling is lowered only while the base fills the common rows, then raised again for the
  // deadband steps.
  FFilling = false;
  ShowCommonSettings();
  FFilling = true;
  // This sets the value edit's enabled state from the deadband kind and writes the same kind back;
  // the next line then keeps the edit closed in read-only mode.
  DeadbandTypeChanged();
  DeadbandValueEdit->setEnabled(DeadbandValueEdit->isEnabled() && !FReadOnly);
  DeadbandValueEdit->setText(Q(DeadbandText(tag.DeadbandValue())));
  // Set directly because the toggled handler is skipped while FFilling is set.
  FilterGroupBox->setVisible(tag.EnableFilter());
  FFilling = false;
}

void TOPCUAClientTagForm::SetReadOnly(bool AReadOnly) {
  // The base goes first; then every input on both pages follows the new state.
  TOPCClientTagForm::SetReadOnly(AReadOnly);
  EnableInputs(*SettingsTabSheet, !AReadOnly);
  EnableInputs(*AddSettSheet, !AReadOnly);
}

void TOPCUAClientTagForm::ApplyBrowsedItem(const TOPCBrowsedItem& AItem) {
  // FFilling is clear here, so the namespace handler checks this text and stores it.
  NamespaceEdit->setText(QString::number(AItem.NamespaceIndex));
  // Any IdType other than 0 is handled as a string identifier.
  const bool text = AItem.IdType != 0;
  UATag().SetIdentType(text ? uaitString : uaitNumber);
  // The kind is already stored on the line above; the guard stops the combo handler from checking
  // the old identifier text a second time.
  FFilling = true;
  IdentTypeBox->setCurrentIndex(text ? 1 : 0);
  FFilling = false;
  const QString ident = Q(AItem.Ident.AsString());
  // The same text again still goes through the rule of the new identifier kind.
  if (IdentEdit->text() == ident)
    IdentChanged();
  else
    IdentEdit->setText(ident);
  TagNameEdit->setText(Q(BrowsedTagName(AItem.BrowseID)));
  if (FNewTag) ApplyItemDetails(AItem);
}

}  // namespace zorvu::gui
