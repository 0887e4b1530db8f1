/*
 * Builds the Omni tag editor, where the typed address decides most of the tag. AddressChanged
 * parses the address, classifies it through the address map and writes the implied type, space,
 * byte order and size into the tag. DisplayRule and SizeRule then bring the type list and the size
 * edit in line with the tag. The other controls write straight into FTag while the user types,
 * except while FLoading is set by ShowSettings. ApplySettings refuses OK while the address edit
 * still carries a refusal mark or the tag reports a range error.
 */
#include "gui/editors/OmniTagForm.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <exception>

#include "drivers/omni/OmniDevice.h"
#include "foundation/FormatSettings.h"
#include "gui/editors/OmniAddressMap.h"
#include "gui/editors/ScaleForm.h"

namespace zorvu::gui {

namespace {

struct TOmniTypeItem {
  const char* Text;
  uint16_t Type;
};
// Items go into the type list in this order, so a list index is also an index into this table.
constexpr TOmniTypeItem OMNI_TYPE_ITEMS[] = {
    {"Bool", varBoolean}, {"UInt16", varWord}, {"Int16", varSmallint}, {"UInt32", varLongWord},
    {"Int32", varInteger}, {"UInt64", varUInt64}, {"Int64", varInt64}, {"Float", varSingle},
    {"Double", varDouble}, {"DateTime", varDate}, {"String", varOleStr},
};
// The position of "UInt16" in the table; ShowTypeItem falls back to it for a type the table lacks.
constexpr int UINT16_ITEM = 1;
// For a text type the size edit opens only at addresses 1..426.
constexpr int64_t SIZE_EDIT_LAST_ADDRESS = 426;

// The address edit is only painted: the map has no message to show. The tag keeps its address.
void MarkAddress(QLineEdit& AEdit, const std::string& AWhy) {
  TEditCheck quiet;
  quiet.Hint = false;
  RefuseNumber(AEdit, AWhy, quiet);
}

}  // namespace

TOmniTagForm::TOmniTagForm(QWidget* AOwner) : TTagForm(AOwner) {
  setObjectName("OmniTagForm");
  PageControl = AddPageControl(*MainPanel);
  SettingsSheet = AddNamedPage(*PageControl, "SettingsSheet", "Настройки тега");
  auto* form = new QFormLayout(SettingsSheet);
  TagNameEdit = AddLabelledEdit(*form, SettingsSheet, "TagNameEdit", "Имя тега");
  TagAddressEdit = AddLabelledEdit(*form, SettingsSheet, "TagAddressEdit", "Адрес");
  TagDataTypeBox = AddLabelledCombo(*form, SettingsSheet, "TagDataTypeBox", "Label1", "Тип данных");
  for (const TOmniTypeItem& item : OMNI_TYPE_ITEMS) TagDataTypeBox->addItem(QString::fromUtf8(item.Text));
  TagDataSizeEdit = AddLabelledEdit(*form, SettingsSheet, "TagDataSizeEdit", "Размер в регистрах");
  TagDescriptionEdit = AddLabelledEdit(*form, SettingsSheet, "TagDescriptionEdit", "Описание тега");
  // The access list's index is used directly as the TTagAccessType value.
  AccessBox = AddLabelledCombo(*form, SettingsSheet, "AccessBox", "AccessLabel", "Доступ",
                               {ACCESS_ITEMS[0], ACCESS_ITEMS[1], ACCESS_ITEMS[2]});
  FPoll = AddTagPollRows(*form, SettingsSheet, "TagPeriodEdit", "ResTagPeriodEdit", "Период опроса рез. канала, мс");
  TagPeriodEdit = FPoll.PeriodEdit;
  ResTagPeriodEdit = FPoll.ResPeriodEdit;
  OPCUpdateCheckBox = FPoll.OPCUpdateCheckBox;
  PollOnceCheckBox = FPoll.PollOnceCheckBox;
  ScaleSheet = AddNamedPage(*PageControl, "ScaleSheet", "Масштаб и лимиты");
  new QVBoxLayout(ScaleSheet);
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);

  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FLoading) TagNameEditChanged(*TagNameEdit);
  });
  connect(TagAddressEdit, &QLineEdit::textChanged, this, [this] {
    if (!FLoading) AddressChanged();
  });
  connect(TagDataTypeBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    // Index -1 (no current item) is skipped; after the type changes, SizeRule decides again
    // whether the size edit is open.
    if (FLoading || AIndex < 0) return;
    FTag->SetvType(OMNI_TYPE_ITEMS[AIndex].Type);
    SizeRule();
  });
  connect(TagDataSizeEdit, &QLineEdit::textChanged, this, [this] {
    if (FLoading) return;
    int64_t count = OmniTag().GetRegsCount();
    // The tag's register count changes only when the text passes MODBUS_STRING_REGS_RANGE.
    if (CheckEditInt(*TagDataSizeEdit, count, RangeCheck(MODBUS_STRING_REGS_RANGE)))
      OmniTag().SetRegsCount(static_cast<int>(count));
  });
  connect(TagDescriptionEdit, &QLineEdit::textChanged, this, [this] {
    if (!FLoading) FTag->SetDescription(TagDescriptionEdit->text().toStdString());
  });
  connect(AccessBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (!FLoading && AIndex >= 0) FTag->SetAccessType(static_cast<TTagAccessType>(AIndex));
  });
  // Channel 0 is the main period edit and channel 1 the reserve one; each lambda keeps its own
  // edit and channel.
  for (int channel : {0, 1}) {
    QLineEdit* edit = channel == 0 ? TagPeriodEdit : ResTagPeriodEdit;
    connect(edit, &QLineEdit::textChanged, this, [this, edit, channel] {
      if (FLoading) return;
      uint32_t period = FTag->GetPeriod(channel);
      if (CheckEditInt(*edit, period, PositiveRangeCheck(TAG_PERIOD_RANGE))) FTag->SetPeriod(channel, period);
    });
  }
  connect(OPCUpdateCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FLoading) FTag->SetUpdateWithoutChanges(AOn);
  });
  connect(PollOnceCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (FLoading) return;
    FTag->SetPollOnce(AOn);
    // Changing the poll-once box changes which period edits are open.
    FPoll.UpdatePeriodEdits(FReadOnly);
  });
  resize(480, 460);
}

TOmniTagForm::~TOmniTagForm() = default;

TOmniTag& TOmniTagForm::OmniTag() const { return static_cast<TOmniTag&>(*FTag); }

void TOmniTagForm::CreateEditedTag() {
  auto tag = std::make_unique<TOmniTag>();
  // A new tag reads and writes at address 1, which is a free register with or without Modicon.
  tag->SetAddr(1);
  tag->SetWriteAddr(1);
  FTag = std::move(tag);
  FLoading = false;
}

bool TOmniTagForm::Modicon() const {
  const auto* device = dynamic_cast<const TEnronDevice*>(FDevice);
  // False when there is no device or it is not a TEnronDevice.
  return device && device->Modicon();
}

void TOmniTagForm::AddressChanged() {
  TOmniTag& tag = OmniTag();
  const std::string text = TagAddressEdit->text().trimmed().toStdString();
  // Only the part before a dot is the address; the part after it is only checked to be a number.
  // Without a dot, substr takes the whole text.
  const size_t dot = text.find('.');
  int64_t address = 0;
  try {
    address = StrToInt64(text.substr(0, dot));
    if (dot != std::string::npos) StrToInt64(text.substr(dot + 1));
  } catch (const std::exception& e) {
    MarkAddress(*TagAddressEdit, e.what());
    // The tag is left as it was while the edit shows the refusal.
    return;
  }
  // The whole number decides: an address above 16 bits is outside the map, never wrapped.
  const std::optional<TOmniAddressClass> place = OmniAddressClass(address, Modicon());
  if (!place) {
    MarkAddress(*TagAddressEdit, "address outside the map");
    return;
  }
  // A free register keeps the type the user chose. Example: 3001 sets UInt16 in the holding
  // registers with mf_10 and leaves the register count as it was.
  if (!place->FreeType) tag.SetvType(place->vType);
  tag.SetSpaceType(place->Space);
  if (place->Format) tag.SetDataFormat(*place->Format);
  if (place->RegsCount > 0) tag.SetRegsCount(place->RegsCount);
  try {
    tag.StringToAddr(text, false, false);
  } catch (const std::exception& e) {
    MarkAddress(*TagAddressEdit, e.what());
    return;
  }
  // The write address and bit always follow the read address just parsed.
  tag.SetWriteAddr(tag.Addr());
  tag.SetWriteBitAddr(tag.BitAddr());
  DisplayRule();
  SizeRule();
  UnmarkEdit(*TagAddressEdit);
}

void TOmniTagForm::ShowTypeItem(uint16_t AType) {
  int item = UINT16_ITEM;
  // When several entries share a type the last one wins; the signal blocker keeps the handler from
  // writing the type back.
  for (int i = 0; i < static_cast<int>(std::size(OMNI_TYPE_ITEMS)); ++i)
    if (OMNI_TYPE_ITEMS[i].Type == AType) item = i;
  const QSignalBlocker blocker(TagDataTypeBox);
  TagDataTypeBox->setCurrentIndex(item);
}

void TOmniTagForm::DisplayRule() {
  // Both controls start closed; only a free register opens them, and only when the form is
  // editable.
  TagDataTypeBox->setEnabled(false);
  TagDataSizeEdit->setEnabled(false);
  const TOmniShownType shown = OmniShownType(OmniTag().Addr(), Modicon());
  if (shown.Enabled) {
    TagDataTypeBox->setEnabled(!FReadOnly);
    TagDataSizeEdit->setEnabled(!FReadOnly);
  } else if (shown.Text) {
    const QSignalBlocker blocker(TagDataTypeBox);
    // Signals are blocked so that showing the map's type does not set it on the tag; an address in
    // no shown row leaves the list as it was.
    TagDataTypeBox->setCurrentText(QString::fromUtf8(shown.Text));
  }
}

void TOmniTagForm::SizeRule() {
  TOmniTag& tag = OmniTag();
  if (IsTextType(tag.GetvType())) {
    // A text type outside 1..426 keeps whatever state DisplayRule gave the edit. Example: "String"
    // at 4001 stays closed, while at 100 (a free register) it opens.
    if (tag.Addr() >= 1 && tag.Addr() <= SIZE_EDIT_LAST_ADDRESS) TagDataSizeEdit->setEnabled(!FReadOnly);
  } else {
    TagDataSizeEdit->setEnabled(false);
  }
  {
    const QSignalBlocker blocker(TagDataSizeEdit);
    // Signals are blocked so that showing the count does not pass it back through the size
    // handler.
    TagDataSizeEdit->setText(QString::number(tag.GetRegsCount()));
    UnmarkEdit(*TagDataSizeEdit);
  }
  // The scale page is refreshed, since a new type or size may change what it shows.
  if (auto* scale = qobject_cast<TScaleForm*>(ScaleSettingsForm())) scale->ShowSettings();
}

void TOmniTagForm::ShowSettings() {
  FLoading = true;
  // FLoading is reset before an exception is rethrown, so a failed fill does not leave the
  // handlers turned off.
  try {
    TOmniTag& tag = OmniTag();
    TagNameEdit->setText(QString::fromStdString(tag.Name()));
    TagAddressEdit->setText(QString::fromStdString(tag.AddrToString(false, false)));
    ShowTypeItem(tag.GetvType());
    TagPeriodEdit->setText(QString::number(tag.GetPeriod(0)));
    ResTagPeriodEdit->setText(QString::number(tag.GetPeriod(1)));
    DisplayRule();
    SizeRule();
    AccessBox->setCurrentIndex(static_cast<int>(tag.AccessType()));
    TagDescriptionEdit->setText(QString::fromStdString(tag.Description()));
    OPCUpdateCheckBox->setChecked(tag.UpdateWithoutChanges());
    PollOnceCheckBox->setChecked(tag.PollOnce());
    FPoll.UpdatePeriodEdits(FReadOnly);
    for (QLineEdit* edit : {TagNameEdit, TagAddressEdit, TagPeriodEdit, ResTagPeriodEdit}) UnmarkEdit(*edit);
  } catch (...) {
    FLoading = false;
    throw;
  }
  FLoading = false;
}

bool TOmniTagForm::ApplySettings() {
  if (!TTagForm::ApplySettings()) return false;
  // An address the map refused was not taken: OK would keep the old one unseen.
  if (TagAddressEdit->isEnabled() && !TagAddressEdit->property(CHECK_ERROR_PROPERTY).toString().isEmpty()) {
    PageControl->setCurrentWidget(SettingsSheet);
    TagAddressEdit->setFocus();
    return false;
  }
  const std::optional<TModbusRangeError> error = OmniTag().RangeError();
  if (!error) return true;
  // A "size" error is shown on the size edit; any other error is shown on the address edit.
  QLineEdit& edit = std::string(error->Setting) == "size" ? *TagDataSizeEdit : *TagAddressEdit;
  PageControl->setCurrentWidget(SettingsSheet);
  MarkEdit(edit, error->Text);
  edit.setFocus();
  return false;
}

void TOmniTagForm::SetReadOnly(bool AReadOnly) {
  TTagForm::SetReadOnly(AReadOnly);
  EnablePageControls(*SettingsSheet, !AReadOnly);
  // When the form becomes editable, the address rules decide the type list and size edit again; in
  // read-only mode both stay closed.
  if (!AReadOnly) {
    DisplayRule();
    SizeRule();
  } else {
    TagDataTypeBox->setEnabled(false);
    TagDataSizeEdit->setEnabled(false);
  }
  FPoll.UpdatePeriodEdits(AReadOnly);
}

void RegisterOmniTagForm() { TTagForm::AddFormCreator(dtOmni, NewTagForm<TOmniTagForm>); }

}  // namespace zorvu::gui
