/*
 * Builds the SNMP tag editor: name, OID, SNMP data type with its decoding, description, access and
 * the poll rows, plus scale and MQTT pages. The data type and decoding are written into the tag as
 * soon as they change, which recomputes the tag's value type and refreshes the scale form;
 * poll-once is also stored at once. The OID, periods, access, description and OPC update flag are
 * stored only by ApplySettings. FFilling keeps every handler silent while ShowSettings loads the
 * tag.
 */
#include "gui/editors/SNMPTagForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/equipment/snmp/SnmpDevice.h"
#include "gui/editors/ScaleForm.h"
#include "gui/editors/SnmpTypeTable.h"

namespace zorvu::gui {

std::string StoredOID(const std::string& AText) { return !AText.empty() && AText[0] == '.' ? AText.substr(1) : AText; }

TSNMPTagForm::TSNMPTagForm(QWidget* AOwner) : TTagForm(AOwner) {
  setObjectName("SNMPTagForm");
  PageControl = AddPageControl(*MainPanel);
  SettingsSheet = AddNamedPage(*PageControl, "SettingsSheet", "Настройки тега");
  auto* form = new QFormLayout(SettingsSheet);
  TagNameEdit = AddLabelledEdit(*form, SettingsSheet, "TagNameEdit", "Имя тега");
  OIDEdit = AddLabelledEdit(*form, SettingsSheet, "OIDEdit", "OID");
  DataTypeBox = AddLabelledCombo(*form, SettingsSheet, "DataTypeBox", "Label3", "Тип данных");
  DecodeBox = AddLabelledCombo(*form, SettingsSheet, "DecodeBox", "DecodeBoxLabel", "Расшифровка");
  // The label is kept so that FillDecodeList can hide it together with the list.
  DecodeBoxLabel = qobject_cast<QLabel*>(form->labelForField(DecodeBox));
  DescrMemo = new QPlainTextEdit(SettingsSheet);
  DescrMemo->setObjectName("DescrMemo");
  DescrMemo->setFixedHeight(60);
  auto* label2 = new QLabel(QString::fromUtf8("Описание"), SettingsSheet);
  label2->setObjectName("Label2");
  form->addRow(label2, DescrMemo);
  // Only the first three access entries are offered; ApplySettings casts the row index to
  // TTagAccessType.
  AccessBox = AddLabelledCombo(*form, SettingsSheet, "AccessBox", "AccessLabel", "Доступ",
                               {ACCESS_ITEMS[0], ACCESS_ITEMS[1], ACCESS_ITEMS[2]});
  FPoll = AddTagPollRows(*form, SettingsSheet, "PeriodEdit", "ResPeriodEdit", "Период опроса по рез. каналу, мс");
  PeriodEdit = FPoll.PeriodEdit;
  ResPeriodEdit = FPoll.ResPeriodEdit;
  OPCUpdateCheckBox = FPoll.OPCUpdateCheckBox;
  PollOnceCheckBox = FPoll.PollOnceCheckBox;
  ScaleSheet = AddNamedPage(*PageControl, "ScaleSheet", "Масштаб и лимиты");
  new QVBoxLayout(ScaleSheet);
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);

  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) TagNameEditChanged(*TagNameEdit);
  });
  connect(DataTypeBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) DataTypeChanged();
  });
  connect(DecodeBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) DecodeChanged();
  });
  // The periods are checked while typing and taken on OK.
  for (QLineEdit* edit : {PeriodEdit, ResPeriodEdit})
    connect(edit, &QLineEdit::textChanged, this, [this, edit] {
      if (FFilling) return;
      // A throw-away value: here the text is only checked and marked, and ApplySettings reads it
      // again.
      uint32_t probe = 0;
      CheckEditInt(*edit, probe, PositiveRangeCheck(TAG_PERIOD_RANGE));
    });
  connect(PollOnceCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (FFilling) return;
    FTag->SetPollOnce(AOn);
    FPoll.UpdatePeriodEdits(FReadOnly);
  });
  resize(500, 460);
}

TSNMPTagForm::~TSNMPTagForm() = default;

TSNMPTag& TSNMPTagForm::SNMPTag() const { return static_cast<TSNMPTag&>(*FTag); }

void TSNMPTagForm::CreateEditedTag() { FTag = std::make_unique<TSNMPTag>(); }

void TSNMPTagForm::FillDecodeList() {
  // Saved and restored because this runs both inside ShowSettings and from DataTypeChanged;
  // without it, clear, addItem and setCurrentIndex would call DecodeChanged.
  const bool filling = FFilling;
  FFilling = true;
  DecodeBox->clear();
  // The decode choices depend on the tag's ASN type, so that type must be set before this call.
  const auto items = SnmpDecodeItems(SNMPTag().ASNType());
  for (const char* item : items) DecodeBox->addItem(QString::fromUtf8(item));
  if (!items.empty()) DecodeBox->setCurrentIndex(0);
  // A type with no decodings hides both the list and its label.
  DecodeBox->setVisible(!items.empty());
  DecodeBoxLabel->setVisible(!items.empty());
  FFilling = filling;
}

void TSNMPTagForm::UpdateValueType() {
  TSNMPTag& tag = SNMPTag();
  // Row i of DataTypeBox is SNMP_TYPE_ITEMS[i], as filled in ShowSettings; with no row selected
  // the tag's ASN type is left as it is.
  if (DataTypeBox->currentIndex() >= 0) tag.SetASNType(SNMP_TYPE_ITEMS[DataTypeBox->currentIndex()].ASNType);
  // The value type changes only when the table knows the pair of ASN type and decode index.
  if (auto type = SnmpValueType(tag.ASNType(), tag.DecodeIndex())) tag.SetvType(*type);
  // The scale form's boxes depend on the value type, so that form is shown again.
  if (auto* scale = qobject_cast<TScaleForm*>(ScaleSettingsForm())) scale->ShowSettings();
}

void TSNMPTagForm::DataTypeChanged() {
  TSNMPTag& tag = SNMPTag();
  if (DataTypeBox->currentIndex() < 0) return;
  tag.SetASNType(SNMP_TYPE_ITEMS[DataTypeBox->currentIndex()].ASNType);
  // A new type resets the decoding to its first entry, since the old index may not exist in the
  // new list.
  tag.SetDecodeIndex(0);
  FillDecodeList();
  UpdateValueType();
}

void TSNMPTagForm::DecodeChanged() {
  TSNMPTag& tag = SNMPTag();
  // An empty decode list leaves index 0; otherwise the selection is stored, with -1 taken as 0.
  tag.SetDecodeIndex(0);
  if (DecodeBox->count() == 0) return;
  tag.SetDecodeIndex(static_cast<uint8_t>(std::max(0, DecodeBox->currentIndex())));
  UpdateValueType();
}

void TSNMPTagForm::ShowSettings() {
  FFilling = true;
  TSNMPTag& tag = SNMPTag();
  TagNameEdit->setText(QString::fromStdString(tag.Name()));
  OIDEdit->setText(QString::fromStdString(tag.OID()));
  DataTypeBox->clear();
  for (const TSnmpTypeItem& item : SNMP_TYPE_ITEMS) DataTypeBox->addItem(QString::fromUtf8(item.Text));
  // SnmpTypeItemOf maps the stored ASN type back to its row in SNMP_TYPE_ITEMS.
  DataTypeBox->setCurrentIndex(SnmpTypeItemOf(tag.ASNType()));
  FillDecodeList();
  // A stored decode index beyond the list shows no selection; for example, index 3 with two
  // entries gives -1.
  if (DecodeBox->count() > 0) DecodeBox->setCurrentIndex(tag.DecodeIndex() < DecodeBox->count() ? tag.DecodeIndex() : -1);
  PeriodEdit->setText(QString::number(tag.GetPeriod(0)));
  ResPeriodEdit->setText(QString::number(tag.GetPeriod(1)));
  AccessBox->setCurrentIndex(static_cast<int>(tag.AccessType()));
  DescrMemo->setPlainText(QString::fromStdString(tag.Description()));
  // Even while only showing, this writes the selected row's ASN type, and possibly the value type,
  // back into the tag and refreshes the scale form.
  UpdateValueType();
  OPCUpdateCheckBox->setChecked(tag.UpdateWithoutChanges());
  PollOnceCheckBox->setChecked(tag.PollOnce());
  FPoll.UpdatePeriodEdits(FReadOnly);
  for (QLineEdit* edit : {TagNameEdit, PeriodEdit, ResPeriodEdit}) UnmarkEdit(*edit);
  FFilling = false;
}

bool TSNMPTagForm::ApplySettings() {
  TSNMPTag& tag = SNMPTag();
  // Set before the base ApplySettings runs, and then checked here again with IsValidName.
  tag.SetName(TagNameEdit->text().toStdString());
  // A bad name stops here; a refused number keeps the dialog open, the other settings still taken.
  const bool baseTaken = TTagForm::ApplySettings();
  if (!IsValidName(tag.Name())) return false;
  tag.SetOID(StoredOID(OIDEdit->text().toStdString()));
  bool result = true;
  uint32_t period = tag.GetPeriod(0);
  // The reserve period is checked only after the main one is accepted: a bad PeriodEdit leaves
  // ResPeriodEdit neither checked nor stored.
  if (CheckEditInt(*PeriodEdit, period, PositiveRangeCheck(TAG_PERIOD_RANGE))) {
    tag.SetPeriod(0, period);
    period = tag.GetPeriod(1);
    if (CheckEditInt(*ResPeriodEdit, period, PositiveRangeCheck(TAG_PERIOD_RANGE)))
      tag.SetPeriod(1, period);
    else
      result = false;
  } else {
    result = false;
  }
  // Access, description and OPC update are stored even when a period was refused.
  if (AccessBox->currentIndex() >= 0) tag.SetAccessType(static_cast<TTagAccessType>(AccessBox->currentIndex()));
  tag.SetDescription(DescrMemo->toPlainText().toStdString());
  tag.SetUpdateWithoutChanges(OPCUpdateCheckBox->isChecked());
  return result && baseTaken;
}

void TSNMPTagForm::SetReadOnly(bool AReadOnly) {
  TTagForm::SetReadOnly(AReadOnly);
  EnablePageControls(*SettingsSheet, !AReadOnly);
  // Applied after EnablePageControls, so the period edits stay disabled under poll once.
  FPoll.UpdatePeriodEdits(AReadOnly);
}

// Makes this form the tag editor for devices of type dtSNMP.
void RegisterSNMPTagForm() { TTagForm::AddFormCreator(dtSNMP, NewTagForm<TSNMPTagForm>); }

}  // namespace zorvu::gui
