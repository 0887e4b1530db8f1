/*
 * Builds the PR6100 tag editor: a settings page whose group and parameter lists come from the
 * device's catalogue, plus empty scale and MQTT pages handed to the base form. ShowSettings fills
 * every control with FFilling set, so the change handlers, which write straight into the edited
 * tag, stay silent while a tag is loaded. After that each edit of the name, description, periods,
 * access or check boxes goes into the tag at once. Choosing a group refills the parameter list and
 * picks its first entry; choosing a parameter binds the tag's address and value type to it and
 * forces read access for read-only parameters.
 */
#include "gui/editors/ProstarTagForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/prostar/ProstarDevice.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/EditorRows.h"

namespace zorvu::gui {

TProstarTagForm::TProstarTagForm(QWidget* AOwner) : TTagForm(AOwner) {
  setObjectName("ProstarTagForm");
  PageControl = AddPageControl(*MainPanel);
  SettingsSheet = AddNamedPage(*PageControl, "SettingsSheet", "Настройки тега");
  auto* form = new QFormLayout(SettingsSheet);
  TagNameEdit = AddLabelled<QLineEdit>(*form, SettingsSheet, "TagNameEdit", "Имя тега");
  GroupsBox = AddLabelled<QComboBox>(*form, SettingsSheet, "GroupsBox", "Группы параметров", "Label1");
  ParamsBox = AddLabelled<QComboBox>(*form, SettingsSheet, "ParamsBox", "Параметр", "Label3");
  DescrMemo = AddLabelled<QPlainTextEdit>(*form, SettingsSheet, "DescrMemo", "Описание", "Label2");
  DescrMemo->setFixedHeight(60);
  PeriodEdit = AddLabelled<QLineEdit>(*form, SettingsSheet, "PeriodEdit", "Период опроса, мс");
  ResPeriodEdit = AddLabelled<QLineEdit>(*form, SettingsSheet, "ResPeriodEdit", "Период опроса по рез. каналу, мс");
  AccessBox = AddLabelled<QComboBox>(*form, SettingsSheet, "AccessBox", "Доступ", "AccessLabel");
  // The list is filled in ACCESS_ITEMS order, so a row index is cast straight to TTagAccessType in
  // the handler below and back again in ShowAccess.
  for (const char* item : ACCESS_ITEMS) AccessBox->addItem(QString::fromUtf8(item));
  OPCUpdateCheckBox = new QCheckBox(QString::fromUtf8("Обновлять в OPC при отсутствии изменений"), SettingsSheet);
  OPCUpdateCheckBox->setObjectName("OPCUpdateCheckBox");
  form->addRow(OPCUpdateCheckBox);
  PollOnceCheckBox = new QCheckBox(QString::fromUtf8("Однократный опрос"), SettingsSheet);
  PollOnceCheckBox->setObjectName("PollOnceCheckBox");
  form->addRow(PollOnceCheckBox);
  ScaleSheet = AddNamedPage(*PageControl, "ScaleSheet", "Масштаб и лимиты");
  new QVBoxLayout(ScaleSheet);
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);

  // Every handler here first checks FFilling, so the setText and setCurrentIndex calls made while
  // showing a tag never write back into it.
  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) TagNameEditChanged(*TagNameEdit);
  });
  connect(GroupsBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) GroupsBoxChange();
  });
  connect(ParamsBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) ParamsBoxChange();
  });
  connect(DescrMemo, &QPlainTextEdit::textChanged, this, [this] {
    if (!FFilling) FTag->SetDescription(DescrMemo->toPlainText().toStdString());
  });
  // Channel 0 goes with PeriodEdit and channel 1 with ResPeriodEdit; each lambda captures its own
  // pair.
  for (int channel : {0, 1}) {
    QLineEdit* edit = channel == 0 ? PeriodEdit : ResPeriodEdit;
    connect(edit, &QLineEdit::textChanged, this, [this, edit, channel] {
      if (FFilling) return;
      // Starts from the tag's current period, so a text the check refuses leaves the stored period
      // as it was and only marks the edit.
      uint32_t period = FTag->GetPeriod(channel);
      if (CheckEditInt(*edit, period, PositiveRangeCheck(TAG_PERIOD_RANGE))) FTag->SetPeriod(channel, period);
    });
  }
  connect(AccessBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (!FFilling && AIndex >= 0) FTag->SetAccessType(static_cast<TTagAccessType>(AIndex));
  });
  connect(OPCUpdateCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FTag->SetUpdateWithoutChanges(AOn);
  });
  connect(PollOnceCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (FFilling) return;
    FTag->SetPollOnce(AOn);
    // Poll once disables both period edits, so their enabled state is recomputed after each
    // toggle.
    UpdatePeriodEdits();
  });
  resize(480, 400);
}

TProstarTagForm::~TProstarTagForm() = default;

// Downcast without a check; it relies on FTag having been made by CreateEditedTag as a
// TProstarTag.
TProstarTag& TProstarTagForm::ProstarTag() const { return static_cast<TProstarTag&>(*FTag); }

void TProstarTagForm::CreateEditedTag() { FTag = std::make_unique<TProstarTag>(); }

// Null when the edited device is not a PR6100; then the group and parameter lists stay empty and
// ShownParam returns null.
const TProstarPR6100* TProstarTagForm::Catalogue() const { return dynamic_cast<const TProstarPR6100*>(FDevice); }

// Each item's data is the parameter's address as an int, which ShownParam and ShowSettings use to
// find the parameter again.
void TProstarTagForm::FillParams(const QString& AGroup) {
  ParamsBox->clear();
  if (const TProstarPR6100* device = Catalogue())
    for (const auto& [line, param] : device->GetParamsList(AGroup.toStdString()))
      ParamsBox->addItem(QString::fromStdString(line), QVariant::fromValue(static_cast<int>(param->Addr)));
}

const TProstarParam* TProstarTagForm::ShownParam() const {
  const TProstarPR6100* device = Catalogue();
  // No catalogue or no selected row gives null, and callers then leave the tag untouched.
  if (!device || ParamsBox->currentIndex() < 0) return nullptr;
  return device->FindParam(static_cast<uint16_t>(ParamsBox->currentData().toInt()));
}

void TProstarTagForm::ShowSettings() {
  // Set by hand rather than by a guard object, so the catch below resets it before rethrowing;
  // otherwise every later edit would be ignored.
  FFilling = true;
  try {
    const TProstarPR6100* device = Catalogue();
    GroupsBox->clear();
    if (device)
      for (const std::string& group : device->GroupsList()) GroupsBox->addItem(QString::fromStdString(group));
    // First group by default, -1 when the catalogue has none; the parameter list follows this
    // group until the tag's own parameter is found.
    GroupsBox->setCurrentIndex(GroupsBox->count() > 0 ? 0 : -1);
    FillParams(GroupsBox->currentText());
    TProstarTag& tag = ProstarTag();
    // The tag's stored address picks the parameter; an address absent from the catalogue leaves
    // param null.
    const TProstarParam* param = device ? device->FindParam(tag.Addr()) : nullptr;
    if (!param && FNewTag && device && device->ParamsCount() > 0) {
      // A new tag is bound to the parameter it is shown with.
      param = device->GetParam(0);
      tag.SetAddr(param->Addr);
      tag.SetvType(param->vType);
      tag.SetDescription(param->Description);
    }
    if (param) {
      // Switches to the parameter's group and refills the list, since the first group's list may
      // not hold it; the row is then found by its address.
      GroupsBox->setCurrentText(QString::fromUtf8(param->Group));
      FillParams(GroupsBox->currentText());
      ParamsBox->setCurrentIndex(ParamsBox->findData(static_cast<int>(param->Addr)));
    } else {
      // A register the catalogue does not know: nothing is chosen for it.
      ParamsBox->setCurrentIndex(-1);
    }
    GroupsBox->setToolTip(GroupsBox->currentText());
    ParamsBox->setToolTip(ParamsBox->currentText());
    TagNameEdit->setText(QString::fromStdString(tag.Name()));
    PeriodEdit->setText(QString::number(tag.GetPeriod(0)));
    ResPeriodEdit->setText(QString::number(tag.GetPeriod(1)));
    DescrMemo->setPlainText(QString::fromStdString(tag.Description()));
    // A read-only parameter shows read-only access; only a new tag takes it.
    if (param && param->ReadOnly && FNewTag) tag.SetAccessType(atRead);
    ShowAccess(param);
    OPCUpdateCheckBox->setChecked(tag.UpdateWithoutChanges());
    PollOnceCheckBox->setChecked(tag.PollOnce());
    // Runs after the poll-once box is set, because that box decides whether the period edits are
    // enabled.
    UpdatePeriodEdits();
    for (QLineEdit* edit : {TagNameEdit, PeriodEdit, ResPeriodEdit}) UnmarkEdit(*edit);
  } catch (...) {
    FFilling = false;
    throw;
  }
  FFilling = false;
}

void TProstarTagForm::ShowAccess(const TProstarParam* AParam) {
  const bool readOnlyParam = AParam && AParam->ReadOnly;
  // Saved and restored rather than cleared, since ShowAccess runs both inside ShowSettings and
  // from ParamsBoxChange; without it setCurrentIndex would fire the access handler and store the
  // shown row into the tag.
  const bool filling = FFilling;
  FFilling = true;
  // A read-only parameter shows read access whatever the tag holds; otherwise the tag's own access
  // row is shown.
  AccessBox->setCurrentIndex(readOnlyParam ? static_cast<int>(atRead) : static_cast<int>(FTag->AccessType()));
  FFilling = filling;
  // Disabled for a read-only parameter as well as for a read-only form.
  AccessBox->setEnabled(!readOnlyParam && !FReadOnly);
}

void TProstarTagForm::UpdatePeriodEdits() {
  const bool enabled = !PollOnceCheckBox->isChecked() && !FReadOnly;
  PeriodEdit->setEnabled(enabled);
  ResPeriodEdit->setEnabled(enabled);
}

void TProstarTagForm::GroupsBoxChange() {
  GroupsBox->setToolTip(GroupsBox->currentText());
  // FFilling hides the many index changes that clearing and refilling the list fire;
  // ParamsBoxChange then runs once for the group's first parameter. An empty group leaves index
  // -1, and ParamsBoxChange returns at once.
  FFilling = true;
  FillParams(GroupsBox->currentText());
  ParamsBox->setCurrentIndex(ParamsBox->count() > 0 ? 0 : -1);
  FFilling = false;
  ParamsBoxChange();
}

void TProstarTagForm::ParamsBoxChange() {
  const TProstarParam* param = ShownParam();
  if (!param) return;
  // Through the memo's handler the description reaches the tag.
  DescrMemo->setPlainText(QString::fromUtf8(param->Description));
  ParamsBox->setToolTip(ParamsBox->currentText());
  // Forced before ShowAccess so that the list, which then shows read, and the tag agree.
  if (param->ReadOnly) FTag->SetAccessType(atRead);
  ShowAccess(param);
  TProstarTag& tag = ProstarTag();
  // Binds the tag to the chosen register: the address, which ShowSettings later uses to find the
  // parameter again, and its value type.
  tag.SetAddr(param->Addr);
  tag.SetvType(param->vType);
}

void TProstarTagForm::SetReadOnly(bool AReadOnly) {
  TTagForm::SetReadOnly(AReadOnly);
  // Every direct child of the settings page is switched, labels and check boxes included.
  for (QWidget* control : SettingsSheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->setEnabled(!AReadOnly);
  // Enabling everything would also enable the access list of a read-only parameter and the period
  // edits under poll once, so both rules are applied again.
  if (!AReadOnly) {
    ShowAccess(ShownParam());
    UpdatePeriodEdits();
  }
}

// Makes this form the tag editor for devices of type dtProstarPR6100.
void RegisterProstarTagForm() { TTagForm::AddFormCreator(dtProstarPR6100, NewTagForm<TProstarTagForm>); }

}  // namespace zorvu::gui
