/*
 * Builds the shared editor for tags bound to one catalogue parameter. It has a settings page with
 * group and parameter lists, name, description, poll periods, an optional access list and two
 * check boxes, plus scale and MQTT pages. CreateEditedTag makes the tag and the catalogue view,
 * and ShowSettings then fills the lists from the view and binds the tag when that is due. Picking
 * a group or a parameter rebinds the tag through the view. While the code fills controls, FFilling
 * is held by a scope guard so that no change handler writes back into the tag.
 */
#include "gui/editors/ParamTagEditorBase.h"

#include <fmt/format.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <utility>

#include "gui/editors/EditHelpers.h"
#include "gui/editors/EditorRows.h"
#include "gui/editors/MQTTTagSettingsForm.h"
#include "gui/editors/ScaleForm.h"

namespace zorvu::gui {

namespace {

// Adds a check box that spans the whole form row; the parent widget owns it.
QCheckBox* CheckRow(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ACaption,
                    const char* AHint) {
  auto* box = new QCheckBox(QString::fromUtf8(ACaption), AParent);
  box->setObjectName(AName);
  box->setToolTip(QString::fromUtf8(AHint));
  ALayout.addRow(box);
  return box;
}

}  // namespace

// ReadOnlyFlag and None both fall back to the read-only flag. With Blocks, a parameter that has a
// write block but no read block allows atWrite, and one with no write block allows atRead whatever
// its read block.
TTagAccessType AllowedAccess(TAccessSource ASource, const TParamInfo& AParam) {
  switch (ASource) {
    case TAccessSource::RowAccess: return AParam.RowAccess;
    case TAccessSource::Blocks:
      if (AParam.HasWriteBlock) return AParam.HasReadBlock ? atFull : atWrite;
      return atRead;
    case TAccessSource::ReadOnlyFlag:
    case TAccessSource::None: break;
  }
  return AParam.ReadOnly ? atRead : atFull;
}

TParamTagEditorBase::TParamTagEditorBase(QWidget* AOwner, const TParamTagEditorOptions& AOptions)
    : TTagForm(AOwner), FOptions(AOptions) {
  setObjectName(AOptions.FormName);
  PageControl = AddPageControl(*MainPanel);
  SettingsSheet = AddNamedPage(*PageControl, "SettingsSheet", "Настройки тега");
  FLayout = new QFormLayout(SettingsSheet);
  QFormLayout& form = *FLayout;
  GroupsBox = AddLabelled<QComboBox>(form, SettingsSheet, AOptions.GroupsBoxName, "Группа параметров",
                                  AOptions.GroupsLabelName);
  ParamsBox = AddLabelled<QComboBox>(form, SettingsSheet, "ParamsBox", "Параметр", "Label3");
  TagNameEdit = AddLabelledEdit(form, SettingsSheet, "TagNameEdit", "Имя тега");
  DescrMemo = AddLabelled<QPlainTextEdit>(form, SettingsSheet, "DescrMemo", "Описание", "Label2");
  DescrMemo->setFixedHeight(60);
  // The row just after the description is where kind-specific rows go. InsertExtraRow advances
  // this index, so extra rows keep the order they were added in and always sit above the period.
  FExtraRow = form.rowCount();
  PeriodEdit = AddLabelledEdit(form, SettingsSheet, "PeriodEdit", "Период опроса, мс");
  if (AOptions.ReservePeriod)
    ResPeriodEdit = AddLabelledEdit(form, SettingsSheet, "ResPeriodEdit", "Период опроса по рез. каналу, мс");
  if (AOptions.Access != TAccessSource::None) {
    AccessBox = AddLabelled<QComboBox>(form, SettingsSheet, "AccessBox", "Доступ", "AccessLabel");
    // The list index is cast to and from TTagAccessType, so the order of ACCESS_ITEMS must follow
    // that enumeration.
    for (const char* item : ACCESS_ITEMS) AccessBox->addItem(QString::fromUtf8(item));
  }
  OPCUpdateCheckBox = CheckRow(form, SettingsSheet, "OPCUpdateCheckBox", "Обновлять в OPC при отсутствии изменений",
                               "Обновляет значение тега в OPC пространстве даже если оно не изменилось.");
  PollOnceCheckBox =
      CheckRow(form, SettingsSheet, "PollOnceCheckBox", "Однократный опрос", "Параметр будет опрошен один раз");
  if (AOptions.ScalePage) {
    ScaleSheet = AddNamedPage(*PageControl, "ScaleSheet", "Масштаб и лимиты");
    new QVBoxLayout(ScaleSheet);
  }
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);

  connect(GroupsBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) GroupsBoxChange();
  });
  connect(ParamsBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) ParamsBoxChange();
  });
  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) TagNameEditChanged(*TagNameEdit);
  });
  connect(DescrMemo, &QPlainTextEdit::textChanged, this, [this] {
    if (!FFilling) FTag->SetDescription(DescrMemo->toPlainText().toStdString());
  });
  // Channel 0 is the main period and channel 1 the reserve; the reserve is skipped when its edit
  // was not created. The tag's period is stored only when the check accepts the text.
  for (int channel : {0, 1}) {
    QLineEdit* edit = channel == 0 ? PeriodEdit : ResPeriodEdit;
    if (!edit) continue;
    connect(edit, &QLineEdit::textChanged, this, [this, edit, channel] {
      if (FFilling) return;
      uint32_t period = FTag->GetPeriod(channel);
      if (CheckEditInt(*edit, period, PositiveRangeCheck(TAG_PERIOD_RANGE))) FTag->SetPeriod(channel, period);
    });
  }
  if (AccessBox)
    connect(AccessBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
      // Index -1, which a cleared list reports, is ignored.
      if (!FFilling && AIndex >= 0) FTag->SetAccessType(static_cast<TTagAccessType>(AIndex));
    });
  connect(OPCUpdateCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FTag->SetUpdateWithoutChanges(AOn);
  });
  // Poll-once turns the period edits off, so UpdatePeriodEdits runs after every toggle.
  connect(PollOnceCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (FFilling) return;
    FTag->SetPollOnce(AOn);
    UpdatePeriodEdits();
  });
  resize(480, 420);
}

TParamTagEditorBase::~TParamTagEditorBase() = default;

// Without a label the field spans the whole row. With a label, the label becomes the field's
// buddy.
void TParamTagEditorBase::InsertExtraRow(QLabel* ALabel, QWidget* AField) {
  if (ALabel) {
    ALabel->setBuddy(AField);
    FLayout->insertRow(FExtraRow++, ALabel, AField);
  } else {
    FLayout->insertRow(FExtraRow++, AField);
  }
}

// The view can be null, for example when the device does not match the row's kind. Every later use
// checks FView or follows a check on it.
void TParamTagEditorBase::CreateEditedTag() {
  FTag = FOptions.MakeTag();
  FView = FOptions.MakeView(FDevice);
}

// Each item shows Name and stores FullName as its data, which SelectParam and ShownParam look up
// by. The stable sort keeps catalogue order among equal names. With no view the list stays empty.
void TParamTagEditorBase::FillParams(const std::string& AGroup) {
  TFlagScope guard(FFilling);
  ParamsBox->clear();
  if (!FView) return;
  std::vector<TParamItem> items = FView->Params(AGroup);
  if (FOptions.Alphabetical)
    std::stable_sort(items.begin(), items.end(), [](const TParamItem& A, const TParamItem& B) {
      return QString::fromStdString(A.Name).compare(QString::fromStdString(B.Name), Qt::CaseInsensitive) < 0;
    });
  for (const TParamItem& item : items)
    ParamsBox->addItem(QString::fromStdString(item.Name), QString::fromStdString(item.FullName));
}

void TParamTagEditorBase::SelectParam(const std::string& AFullName) {
  TFlagScope guard(FFilling);
  ParamsBox->setCurrentIndex(ParamsBox->findData(QString::fromStdString(AFullName)));
}

std::optional<TParamInfo> TParamTagEditorBase::ShownParam() const {
  if (!FView || ParamsBox->currentIndex() < 0) return std::nullopt;
  return FView->FindParam(ParamsBox->currentData().toString().toStdString());
}

void TParamTagEditorBase::ShowSettings() {
  TFlagScope guard(FFilling);
  BeforeShow();
  TTag& tag = *FTag;
  GroupsBox->clear();
  if (FView)
    for (const std::string& group : FView->Groups()) GroupsBox->addItem(QString::fromStdString(group));
  const std::string bound = FView ? FView->BoundName(tag) : std::string();
  std::optional<TParamInfo> param = FView && !bound.empty() ? FView->FindParam(bound) : std::nullopt;
  // Once per opening: a window shown again (restored) keeps what the user chose meanwhile.
  const bool rebinds = BindsOnOpen() && !std::exchange(FOpened, true);
  const bool binds = FView && (FNewTag || rebinds);
  // Covers a tag with no parameter found when binding is due. It takes the first parameter of the
  // first group; for groups "A" and "B" that is A's first parameter.
  if (!param && binds && GroupsBox->count() > 0) {
    // A new tag is bound to the parameter it is shown with; so is a tag whose parameter is
    // lost when opening binds, and it takes that parameter's description.
    FillParams(GroupsBox->itemText(0).toStdString());
    if (ParamsBox->count() > 0) {
      param = FView->FindParam(ParamsBox->itemData(0).toString().toStdString());
      if (param) {
        FView->BindParam(tag, param->FullName, FNewTag);
        if (!FNewTag) tag.SetDescription(param->Description);
      }
    }
  } else if (param && rebinds) {
    FView->BindParam(tag, param->FullName, FNewTag);
  }
  // Bound on opening: the access is what the parameter allows, not what was stored.
  if (param && rebinds && AccessBox) tag.SetAccessType(AllowedAccess(FOptions.Access, *param));
  if (param) {
    GroupsBox->setCurrentText(QString::fromStdString(param->Group));
    FillParams(param->Group);
    SelectParam(param->FullName);
    UnmarkParams();
    ParamsBox->setToolTip(ParamsBox->currentText());
  } else {
    // With no parameter, the first group is shown with nothing selected, and the list is marked
    // with the bound name (empty if the tag had none).
    GroupsBox->setCurrentIndex(GroupsBox->count() > 0 ? 0 : -1);
    FillParams(GroupsBox->currentText().toStdString());
    ParamsBox->setCurrentIndex(-1);
    MarkMissing(bound);
  }
  GroupsBox->setToolTip(GroupsBox->currentText());
  ShowName();
  DescrMemo->setPlainText(QString::fromStdString(tag.Description()));
  PeriodEdit->setText(QString::number(tag.GetPeriod(0)));
  UnmarkEdit(*PeriodEdit);
  if (ResPeriodEdit) {
    ResPeriodEdit->setText(QString::number(tag.GetPeriod(1)));
    UnmarkEdit(*ResPeriodEdit);
  }
  if (AccessBox) AccessBox->setCurrentIndex(static_cast<int>(tag.AccessType()));
  ShowAccess(param ? &*param : nullptr);
  OPCUpdateCheckBox->setChecked(tag.UpdateWithoutChanges());
  PollOnceCheckBox->setChecked(tag.PollOnce());
  UpdatePeriodEdits();
  // ABound is true only for a new tag whose parameter differs from the name it held before this
  // call, that is, one bound just now.
  ShowExtras(param ? &*param : nullptr, FNewTag && param && bound != param->FullName);
}

// The first parameter is selected under the guard, so no handler fires, and ParamsBoxChange is
// then called directly. For an empty group the index becomes -1, ParamsBoxChange returns at once,
// and the tag keeps its old binding.
void TParamTagEditorBase::GroupsBoxChange() {
  GroupsBox->setToolTip(GroupsBox->currentText());
  FillParams(GroupsBox->currentText().toStdString());
  {
    TFlagScope guard(FFilling);
    ParamsBox->setCurrentIndex(ParamsBox->count() > 0 ? 0 : -1);
  }
  ParamsBoxChange();
}

// Does nothing without a shown parameter. Otherwise it binds the tag and resets access to what the
// parameter allows. It then re-reads the name and description from the tag after binding. All of
// this runs under the guard, so the controls it sets do not write back.
void TParamTagEditorBase::ParamsBoxChange() {
  const std::optional<TParamInfo> param = ShownParam();
  if (!param) return;
  TFlagScope guard(FFilling);
  UnmarkParams();
  ParamsBox->setToolTip(ParamsBox->currentText());
  if (FOptions.DescriptionFollowsRow) FTag->SetDescription(param->Description);
  FView->BindParam(*FTag, param->FullName, FNewTag);
  // The access list starts from what the parameter allows; the user may narrow a full one.
  if (AccessBox) {
    FTag->SetAccessType(AllowedAccess(FOptions.Access, *param));
    AccessBox->setCurrentIndex(static_cast<int>(FTag->AccessType()));
  }
  ShowAccess(&*param);
  ShowName();
  DescrMemo->setPlainText(QString::fromStdString(FTag->Description()));
  if (FOptions.PollOnceFromParam) PollOnceCheckBox->setChecked(FTag->PollOnce());
  UpdatePeriodEdits();
  ShowExtras(&*param, true);
  RefreshFrames();
}

void TParamTagEditorBase::ShowName() {
  TFlagScope guard(FFilling);
  TagNameEdit->setText(QString::fromStdString(FTag->Name()));
  ApplyNameRule(*TagNameEdit, INVALID_TAG_NAME_TEXT);
}

// Puts the error property and the red style on the list; UnmarkParams clears both.
void TParamTagEditorBase::MarkMissing(const std::string& AFullName) {
  const QString message = QString::fromStdString(fmt::format(PARAM_MISSING_TEXT, AFullName));
  ParamsBox->setToolTip(message);
  ParamsBox->setProperty(CHECK_ERROR_PROPERTY, message);
  ParamsBox->setStyleSheet("QComboBox { background: red; color: yellow; }");
}

void TParamTagEditorBase::UnmarkParams() {
  ParamsBox->setProperty(CHECK_ERROR_PROPERTY, QString());
  ParamsBox->setStyleSheet(QString());
}

// The list is editable only for a parameter that allows full access while the form is editable; a
// missing parameter leaves it disabled.
void TParamTagEditorBase::ShowAccess(const TParamInfo* AParam) {
  if (!AccessBox) return;
  AccessBox->setEnabled(AParam && AllowedAccess(FOptions.Access, *AParam) == atFull && !FReadOnly);
}

// Both periods are off while poll-once is checked or the form is read-only.
void TParamTagEditorBase::UpdatePeriodEdits() {
  const bool enabled = !PollOnceCheckBox->isChecked() && !FReadOnly;
  PeriodEdit->setEnabled(enabled);
  if (ResPeriodEdit) ResPeriodEdit->setEnabled(enabled);
}

// Re-shows the scale and MQTT frames after a binding changes the tag; each is skipped if absent or
// of another type.
void TParamTagEditorBase::RefreshFrames() {
  if (auto* scale = qobject_cast<TScaleForm*>(ScaleSettingsForm())) scale->ShowSettings();
  if (auto* mqtt = qobject_cast<TMQTTTagSettingsForm*>(MQTTSettingsForm())) mqtt->Fill();
}

// Only direct children of the settings sheet are switched. When editable, access and periods are
// narrowed again afterwards, since the blanket enable ignores their own rules.
void TParamTagEditorBase::SetReadOnly(bool AReadOnly) {
  TTagForm::SetReadOnly(AReadOnly);
  for (QWidget* control : SettingsSheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->setEnabled(!AReadOnly);
  if (AReadOnly) return;
  if (FView) {
    const std::optional<TParamInfo> param = ShownParam();
    ShowAccess(param ? &*param : nullptr);
  }
  UpdatePeriodEdits();
}

}  // namespace zorvu::gui
