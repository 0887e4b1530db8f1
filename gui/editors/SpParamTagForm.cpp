/*
 * Builds the SPbus tag editor, a cascade of pickers (channel type, channel number, parameter,
 * element) filled from the tag's device and written into a TSpBusParamTag as the user picks. Each
 * parameter and element line carries its parameter number and element index as item data, which
 * SelectedParam and SelectedIndex read back. Refilling a picker clears the pickers below it. The
 * handlers that refill hold FFilling through TFlagScope, so the index changes their own refills
 * cause are ignored. After each pick, ApplyCatalogueRow copies the chosen catalogue row's type,
 * access and secret flag into the tag and refreshes the MQTT frame.
 */
#include "gui/editors/SpParamTagForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/logika/SpBusDevice.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/LongLinesList.h"
#include "gui/editors/MQTTTagSettingsForm.h"
#include "gui/editors/SpBusDeviceForm.h"

namespace zorvu::gui {

namespace {

// Two roles let one line carry both numbers: parameter lines hold a ParamIndex too, and element
// lines hold a Param too.
constexpr int PARAM_ROLE = Qt::UserRole;
constexpr int INDEX_ROLE = Qt::UserRole + 1;

void AddRows(QComboBox& ABox, const TSpBusRowsList& ARows) {
  for (const auto& [line, row] : ARows) {
    ABox.addItem(QString::fromStdString(line));
    // count() - 1 is the line just added.
    ABox.setItemData(ABox.count() - 1, row->Param, PARAM_ROLE);
    ABox.setItemData(ABox.count() - 1, row->ParamIndex, INDEX_ROLE);
  }
  SetLineToolTips(ABox);
}

}  // namespace

TSpParamTagForm::TSpParamTagForm(QWidget* AOwner) : TTagForm(AOwner) {
  setObjectName("SpParamTagForm");
  PageControl = AddPageControl(*MainPanel);
  SettingsSheet = AddNamedPage(*PageControl, "SettingsSheet", "Настройки тега");
  auto* form = new QFormLayout(SettingsSheet);
  TagNameEdit = AddLabelledEdit(*form, SettingsSheet, "TagNameEdit", "Имя тега");
  SpChannelTypeBox = AddLabelledCombo(*form, SettingsSheet, "SpChannelTypeBox", "Label1", "Тип канала");
  SpChNumBox = AddLabelledCombo(*form, SettingsSheet, "SpChNumBox", "SpChNumLabel", "Номер канала");
  // The label that AddLabelledCombo made is kept so it can be hidden together with the number box.
  SpChNumLabel = qobject_cast<QLabel*>(form->labelForField(SpChNumBox));
  SpParamBox = AddLabelledCombo(*form, SettingsSheet, "SpParamBox", "Label3", "Параметр");
  IndexBox = AddLabelledCombo(*form, SettingsSheet, "IndexBox", "Label4", "Элемент параметра");
  DescrMemo = new QPlainTextEdit(SettingsSheet);
  DescrMemo->setObjectName("DescrMemo");
  DescrMemo->setFixedHeight(60);
  auto* label2 = new QLabel(QString::fromUtf8("Описание"), SettingsSheet);
  label2->setObjectName("Label2");
  form->addRow(label2, DescrMemo);
  // FPoll keeps the poll-row controls for UpdatePeriodEdits, which the poll-once handler,
  // ShowSettings and SetReadOnly all call.
  FPoll = AddTagPollRows(*form, SettingsSheet, "PeriodEdit", "ResPeriodEdit", "Период опроса по рез. каналу, мс");
  PeriodEdit = FPoll.PeriodEdit;
  ResPeriodEdit = FPoll.ResPeriodEdit;
  OPCUpdateCheckBox = FPoll.OPCUpdateCheckBox;
  PollOnceCheckBox = FPoll.PollOnceCheckBox;
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);

  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) TagNameEditChanged(*TagNameEdit);
  });
  connect(SpChannelTypeBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) ChannelTypeChanged();
  });
  connect(SpChNumBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (!FFilling) ParamTag().SetChannel(AIndex + 1);
  });
  connect(SpParamBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) ParamChanged();
  });
  connect(IndexBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) ElementChanged();
  });
  connect(DescrMemo, &QPlainTextEdit::textChanged, this, [this] {
    if (!FFilling) FTag->SetDescription(DescrMemo->toPlainText().toStdString());
  });
  for (int channel : {0, 1}) {
    QLineEdit* edit = channel == 0 ? PeriodEdit : ResPeriodEdit;
    // Channel 0 is PeriodEdit and channel 1 is ResPeriodEdit. A value the range check refuses only
    // marks the edit, and the tag keeps its period.
    connect(edit, &QLineEdit::textChanged, this, [this, edit, channel] {
      if (FFilling) return;
      uint32_t period = FTag->GetPeriod(channel);
      if (CheckEditInt(*edit, period, PositiveRangeCheck(TAG_PERIOD_RANGE))) FTag->SetPeriod(channel, period);
    });
  }
  connect(OPCUpdateCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FTag->SetUpdateWithoutChanges(AOn);
  });
  connect(PollOnceCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (FFilling) return;
    FTag->SetPollOnce(AOn);
    // The period edits are re-enabled or disabled now that poll-once has changed.
    FPoll.UpdatePeriodEdits(FReadOnly);
  });
  resize(520, 440);
}

TSpParamTagForm::~TSpParamTagForm() = default;

// Precondition: FTag holds a TSpBusParamTag; static_cast does not check this.
TSpBusParamTag& TSpParamTagForm::ParamTag() const { return static_cast<TSpBusParamTag&>(*FTag); }

void TSpParamTagForm::CreateEditedTag() { FTag = std::make_unique<TSpBusParamTag>(); }

// With no device, or a device of another class, this returns null and every filler treats that as
// an empty catalogue.
const TSpBusDevice* TSpParamTagForm::Catalogue() const { return dynamic_cast<const TSpBusDevice*>(FDevice); }

void TSpParamTagForm::FillChannelNumbers(int AKind) {
  SpChNumBox->clear();
  const TSpBusDevice* device = Catalogue();
  // A channel type without numbered channels has count 0, which hides the number box and its
  // label.
  const int32_t count = device ? device->GetChannelsCount(static_cast<TSpChannelType>(AKind)) : 0;
  for (int32_t number = 1; number <= count; ++number) SpChNumBox->addItem(QString::number(number));
  SpChNumBox->setVisible(count > 0);
  SpChNumLabel->setVisible(count > 0);
  // Both clear() and this selection emit currentIndexChanged. The callers hold FFilling, so the
  // handler does not write a channel into the tag.
  if (count > 0) SpChNumBox->setCurrentIndex(0);
}

void TSpParamTagForm::FillParams(int AKind) {
  SpParamBox->clear();
  // The element box is cleared as well, so elements of an earlier parameter cannot survive a
  // change of channel type.
  IndexBox->clear();
  if (const TSpBusDevice* device = Catalogue()) AddRows(*SpParamBox, device->GetParamsList(static_cast<TSpChannelType>(AKind)));
  // The first parameter is preselected, and FillElements then lists its elements.
  SpParamBox->setCurrentIndex(SpParamBox->count() > 0 ? 0 : -1);
  FillElements();
}

void TSpParamTagForm::FillElements() {
  IndexBox->clear();
  // The element box stays disabled unless the selected parameter has elements; then its state
  // follows FReadOnly.
  IndexBox->setEnabled(false);
  const TSpBusDevice* device = Catalogue();
  if (!device || SpParamBox->currentIndex() < 0) return;
  AddRows(*IndexBox, device->GetSubParamsList(SelectedParam()));
  if (IndexBox->count() > 0) {
    IndexBox->setEnabled(!FReadOnly);
    IndexBox->setCurrentIndex(0);
  }
}

int32_t TSpParamTagForm::SelectedParam() const {
  // currentData reads back the role that AddRows stored.
  return SpParamBox->currentIndex() < 0 ? -1 : SpParamBox->currentData(PARAM_ROLE).toInt();
}

int32_t TSpParamTagForm::SelectedIndex() const {
  return IndexBox->currentIndex() < 0 ? -1 : IndexBox->currentData(INDEX_ROLE).toInt();
}

void TSpParamTagForm::ApplyCatalogueRow() {
  const TSpBusDevice* device = Catalogue();
  TSpBusParamTag& tag = ParamTag();
  if (!device) return;
  // A ParamIndex of -1 means the whole parameter; any other value looks up that element's row.
  // When no row is found, the tag is left unchanged.
  const TSpBusParam* row =
      tag.ParamIndex() == -1 ? device->FindParam(tag.Param()) : device->FindSubParam(tag.Param(), tag.ParamIndex());
  if (!row) return;
  tag.SetvType(row->vType);
  // As the device itself binds a loaded tag to its row.
  tag.SetAccessType(row->ReadOnly ? atRead : atFull);
  tag.SetSecret(row->Secret);
  // Only a new tag takes the row's name. TagNameEditChanged is called directly because every
  // caller holds FFilling, which silences the edit's own handler.
  if (FNewTag) {
    TagNameEdit->setText(QString::fromUtf8(row->Name));
    TagNameEditChanged(*TagNameEdit);
  }
  if (auto* mqtt = qobject_cast<TMQTTTagSettingsForm*>(MQTTSettingsForm())) mqtt->Fill();
}

void TSpParamTagForm::ShowSettings() {
  // FFilling stays set for the whole fill, so none of the cascading refills writes into the tag
  // through the handlers.
  TFlagScope guard(FFilling);
  TSpBusParamTag& tag = ParamTag();
  TagNameEdit->setText(QString::fromStdString(tag.Name()));
  SpChannelTypeBox->clear();
  if (const TSpBusDevice* device = Catalogue())
    for (const auto& [caption, kind] : device->GetChannelsList()) SpChannelTypeBox->addItem(QString::fromStdString(caption), int(kind));
  SetLineToolTips(*SpChannelTypeBox);
  // For a channel type the device does not list, findData returns -1 and the box shows no line.
  SpChannelTypeBox->setCurrentIndex(SpChannelTypeBox->findData(int(tag.ChannelType())));
  FillChannelNumbers(tag.ChannelType());
  if (SpChNumBox->count() > 0) SpChNumBox->setCurrentIndex(tag.Channel() - 1);
  FillParams(tag.ChannelType());
  const TSpBusDevice* device = Catalogue();
  const TSpBusParam* whole = device ? device->FindParam(tag.Param()) : nullptr;
  int line = -1;
  // Lines are searched only when the device knows the tag's parameter as a whole; otherwise line
  // stays -1.
  for (int i = 0; whole && i < SpParamBox->count(); ++i)
    if (SpParamBox->itemData(i, PARAM_ROLE).toInt() == tag.Param()) line = i;
  if (line >= 0)
    SpParamBox->setCurrentIndex(line);
  else if (SpParamBox->count() > 0)
    tag.SetParam(SpParamBox->itemData(0, PARAM_ROLE).toInt());
  FillElements();
  // FillElements preselected the first element. That selection is cleared so that only the tag's
  // own element index, if it is listed, ends up selected.
  IndexBox->setCurrentIndex(-1);
  for (int i = 0; tag.ParamIndex() != -1 && i < IndexBox->count(); ++i)
    if (IndexBox->itemData(i, INDEX_ROLE).toInt() == tag.ParamIndex()) IndexBox->setCurrentIndex(i);
  // This runs during filling as well, so a loaded tag's type, access and secret flag match its
  // catalogue row.
  ApplyCatalogueRow();
  PeriodEdit->setText(QString::number(tag.GetPeriod(0)));
  ResPeriodEdit->setText(QString::number(tag.GetPeriod(1)));
  DescrMemo->setPlainText(QString::fromStdString(tag.Description()));
  OPCUpdateCheckBox->setChecked(tag.UpdateWithoutChanges());
  PollOnceCheckBox->setChecked(tag.PollOnce());
  FPoll.UpdatePeriodEdits(FReadOnly);
  for (QLineEdit* edit : {PeriodEdit, ResPeriodEdit}) UnmarkEdit(*edit);
}

void TSpParamTagForm::ChannelTypeChanged() {
  TFlagScope guard(FFilling);
  TSpBusParamTag& tag = ParamTag();
  const int kind = SpChannelTypeBox->currentData().toInt();
  // Returning when the kind is unchanged keeps the tag's channel, parameter and element from being
  // reset.
  if (SpChannelTypeBox->currentIndex() < 0 || kind == int(tag.ChannelType())) return;
  tag.SetChannelType(static_cast<TSpChannelType>(kind));
  FillChannelNumbers(kind);
  // With no numbered channels, the tag's channel becomes 0.
  tag.SetChannel(SpChNumBox->count() > 0 ? SpChNumBox->currentIndex() + 1 : 0);
  FillParams(kind);
  // The tag takes FillParams' preselections: the first parameter, and the first element or -1 when
  // there is none.
  tag.SetParam(SelectedParam());
  tag.SetParamIndex(SelectedIndex());
  ApplyCatalogueRow();
}

void TSpParamTagForm::ParamChanged() {
  TSpBusParamTag& tag = ParamTag();
  // Picking the tag's current parameter again changes nothing, so its element index is kept.
  if (SpParamBox->currentIndex() < 0 || SelectedParam() == tag.Param()) return;
  TFlagScope guard(FFilling);
  tag.SetParam(SelectedParam());
  FillElements();
  tag.SetParamIndex(SelectedIndex());
  ApplyCatalogueRow();
}

void TSpParamTagForm::ElementChanged() {
  TFlagScope guard(FFilling);
  // An element box cleared to -1 points the tag back at the whole parameter, which
  // ApplyCatalogueRow then looks up with FindParam.
  ParamTag().SetParamIndex(SelectedIndex());
  ApplyCatalogueRow();
}

void TSpParamTagForm::SetReadOnly(bool AReadOnly) {
  TTagForm::SetReadOnly(AReadOnly);
  EnablePageControls(*SettingsSheet, !AReadOnly);
  // After the page is enabled, an empty element box is disabled again, as FillElements leaves it.
  if (IndexBox->count() == 0) IndexBox->setEnabled(false);
  // The period edits depend on both read-only and poll-once, so FPoll sets them after the page
  // toggle.
  FPoll.UpdatePeriodEdits(AReadOnly);
}

void RegisterSpParamTagForm() {
  // Every SPbus kind registers this one tag form.
  for (TDeviceType type : SPBUS_EDITOR_TYPES) TTagForm::AddFormCreator(type, NewTagForm<TSpParamTagForm>);
}

}  // namespace zorvu::gui
