/*
 * Builders that add labelled rows, group boxes and pages to the device and tag editors' layouts,
 * each creating widgets parented to the given widget and returning them for the caller to keep.
 * The link pages are built in layers: AddChannelsPage gives a group box with an empty vertical
 * layout plus a form layout, and the RTU variant then fills that box with a frame host panel and
 * the two RTU-over-TCP boxes. FollowRTUOverIP later ties those boxes to the channel picker placed
 * in the panel, and the enable helpers switch whole pages on or off.
 */
#include "gui/editors/EditorRows.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>
#include <tuple>

#include "gui/editors/EditHelpers.h"
#include "gui/editors/SelectChannelForm.h"

namespace zorvu::gui {

// The label is the combo's buddy, so its mnemonic moves focus to the combo; items keep the order
// given, so the first item is index 0.
QComboBox* AddLabelledCombo(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ALabelName,
                            const char* ALabel, std::initializer_list<const char*> AItems) {
  auto* box = new QComboBox(AParent);
  box->setObjectName(AName);
  for (const char* item : AItems) box->addItem(QString::fromUtf8(item));
  auto* label = new QLabel(QString::fromUtf8(ALabel), AParent);
  label->setObjectName(ALabelName);
  label->setBuddy(box);
  ALayout.addRow(label, box);
  return box;
}

// Added with addRow(widget), so the box spans both columns; a null AHint leaves no tooltip.
QCheckBox* AddCheckRow(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ACaption,
                       const char* AHint) {
  auto* box = new QCheckBox(QString::fromUtf8(ACaption), AParent);
  box->setObjectName(AName);
  if (AHint) box->setToolTip(QString::fromUtf8(AHint));
  ALayout.addRow(box);
  return box;
}

// Index 0 is "Все теги в BAD" and index 1 is "Любой из тегов в BAD", following the item order.
QComboBox* AddConnectionLossBox(QFormLayout& ALayout, QWidget* AParent) {
  return AddLabelledCombo(ALayout, AParent, "AllTagsComboBox", "Label3", "Отсутствие связи с устройством",
                          {"Все теги в BAD", "Любой из тегов в BAD"});
}

// Both period edits are enabled only when single polling is off and the editor is writable; with
// PollOnceCheckBox checked they stay disabled even when AReadOnly is false.
void TTagPollRows::UpdatePeriodEdits(bool AReadOnly) const {
  const bool enabled = !PollOnceCheckBox->isChecked() && !AReadOnly;
  PeriodEdit->setEnabled(enabled);
  ResPeriodEdit->setEnabled(enabled);
}

// Adds four rows in a fixed order: period, reserve period (label from the caller), OPC update,
// single poll.
TTagPollRows AddTagPollRows(QFormLayout& ALayout, QWidget* AParent, const char* APeriodName,
                            const char* AResPeriodName, const char* AResPeriodLabel) {
  TTagPollRows rows;
  rows.PeriodEdit = AddLabelledEdit(ALayout, AParent, APeriodName, "Период опроса, мс");
  rows.ResPeriodEdit = AddLabelledEdit(ALayout, AParent, AResPeriodName, AResPeriodLabel);
  rows.OPCUpdateCheckBox = AddCheckRow(ALayout, AParent, "OPCUpdateCheckBox",
                                       "Обновлять в OPC при отсутствии изменений", OPC_UPDATE_HINT);
  rows.PollOnceCheckBox = AddCheckRow(ALayout, AParent, "PollOnceCheckBox", "Однократный опрос", POLL_ONCE_HINT);
  return rows;
}

// Direct children only: widgets laid out by the page's layouts belong to the page, and widgets
// nested deeper follow their disabled parent through Qt. A null ASkip skips nothing.
void EnablePageControls(QWidget& APage, bool AEnabled, const QWidget* ASkip) {
  for (QWidget* control : APage.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (control != ASkip) control->setEnabled(AEnabled);
}

QLineEdit* AddPasswordEdit(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ALabel) {
  QLineEdit* edit = AddLabelledEdit(ALayout, AParent, AName, ALabel);
  edit->setEchoMode(QLineEdit::Password);
  // "*" for each character whatever the style; the rule sits on the parent, so that the
  // edit's own marks (red, yellow text) can replace the edit's sheet without losing it.
  AParent->setStyleSheet(AParent->styleSheet() +
                         QString("QLineEdit#%1 { lineedit-password-character: 42; }").arg(QString::fromUtf8(AName)));
  return edit;
}

QRadioButton* AddRadioButton(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ACaption) {
  // Radio buttons that share AParent are auto-exclusive in Qt, so checking one clears the others.
  auto* button = new QRadioButton(QString::fromUtf8(ACaption), AParent);
  button->setObjectName(AName);
  ALayout.addRow(button);
  return button;
}

TLinkControls AddChannelsPage(QWidget& APage) {
  TLinkControls controls;
  // Installs the page's top layout, so APage must not already have a layout.
  auto* page = new QVBoxLayout(&APage);
  // The group box " Каналы связи ", with a layout the channel picker fills.
  controls.ChannelsGroupBox = new QGroupBox(QString::fromUtf8(" Каналы связи "), &APage);
  controls.ChannelsGroupBox->setObjectName("ChannelsGroupBox");
  // This empty layout is the one AddSelectChannelsPanel and AddRTUOverIPBoxes reach through
  // layout().
  new QVBoxLayout(controls.ChannelsGroupBox);
  page->addWidget(controls.ChannelsGroupBox);
  controls.Layout = new QFormLayout;
  page->addLayout(controls.Layout);
  // The stretch keeps the box and rows at the top of a taller page.
  page->addStretch(1);
  return controls;
}

TLinkControls AddLinkPage(QWidget& APage, bool AWithTestPeriod) {
  TLinkControls controls = AddChannelsPage(APage);
  controls.TryCountEdit = AddLabelledEdit(*controls.Layout, &APage, "TryCountEdit", "Макс. кол-во отказов");
  controls.TryDelayEdit = AddLabelledEdit(*controls.Layout, &APage, "TryDelayEdit", "Ожидание после отказа, мс");
  // Without the test period, TestPeriodEdit is not created, so callers must not touch it.
  if (AWithTestPeriod)
    controls.TestPeriodEdit = AddLabelledEdit(*controls.Layout, &APage, "TestPeriodEdit", "Период тестирования, с");
  return controls;
}

// Needs a group box that has a layout, as AddChannelsPage sets up; the zero-margin host lets the
// embedded frame fill the panel.
QWidget* AddSelectChannelsPanel(QGroupBox& AChannels) {
  auto* panel = new QWidget(&AChannels);
  panel->setObjectName("SelectChannelsPanel");
  MakeFrameHost(*panel);
  AChannels.layout()->addWidget(panel);
  return panel;
}

// The main-channel and reserve-channel boxes share one caption and differ only in object name;
// they go below anything already in the box.
std::pair<QCheckBox*, QCheckBox*> AddRTUOverIPBoxes(QGroupBox& AChannels) {
  auto* main = new QCheckBox(QString::fromUtf8("RTU через TCP"), &AChannels);
  main->setObjectName("RTUOverIPCheckBox");
  auto* res = new QCheckBox(QString::fromUtf8("RTU через TCP"), &AChannels);
  res->setObjectName("ResRTUOverIPCheckBox");
  AChannels.layout()->addWidget(main);
  AChannels.layout()->addWidget(res);
  return {main, res};
}

void AddRTULinkPage(QWidget& APage, TRTULinkControls& AControls) {
  const TLinkControls link = AddChannelsPage(APage);
  AControls.ChannelsGroupBox = link.ChannelsGroupBox;
  // The panel is added before the check boxes, so the channel picker sits above them.
  AControls.SelectChannelsPanel = AddSelectChannelsPanel(*link.ChannelsGroupBox);
  std::tie(AControls.RTUOverIPCheckBox, AControls.ResRTUOverIPCheckBox) = AddRTUOverIPBoxes(*link.ChannelsGroupBox);
  AControls.AllTagsComboBox = AddConnectionLossBox(*link.Layout, &APage);
  AControls.TryCountEdit = AddLabelledEdit(*link.Layout, &APage, "TryCountEdit", "Макс. кол-во отказов");
  AControls.TryDelayEdit = AddLabelledEdit(*link.Layout, &APage, "TryDelayEdit", "Ожидание после отказа, мс");
}

// A frame that is not a channel picker (a null one when no maker is set) or a read-only editor
// installs no handlers, and the boxes keep whatever visibility they had. Otherwise each channel
// change shows or hides the matching box by OffersRTUOverIP.
void FollowRTUOverIP(QWidget* AFrame, bool AReadOnly, QCheckBox& AMain, QCheckBox& ARes) {
  auto* picker = qobject_cast<TSelectChannelForm*>(AFrame);
  if (!picker || AReadOnly) return;
  picker->OnMainChannelChangedEvent = [&AMain](IDeviceChannel* AChannel) {
    AMain.setVisible(TSelectChannelForm::OffersRTUOverIP(AChannel));
  };
  picker->OnResChannelChangedEvent = [&ARes](IDeviceChannel* AChannel) {
    ARes.setVisible(TSelectChannelForm::OffersRTUOverIP(AChannel));
  };
}

// Both edits must exist in ALink, as AddLinkPage creates them; the numbers are shown in decimal,
// for example 3 and 500.
void ShowTries(const TLinkControls& ALink, uint32_t ATryCount, uint32_t ATryDelay) {
  ALink.TryCountEdit->setText(QString::number(ATryCount));
  ALink.TryDelayEdit->setText(QString::number(ATryDelay));
}

// Zero margins make a single embedded frame fill the page edge to edge.
void MakeFrameHost(QWidget& APage) {
  auto* host = new QVBoxLayout(&APage);
  host->setContentsMargins(0, 0, 0, 0);
}

// Rows go in the order: optional auto-correction box, hour, minute, optional second; the optional
// ones are not created when their flag is false.
TCorrectTimeControls AddCorrectTimeGroup(QVBoxLayout& ALayout, QWidget* AParent, bool AWithCheckBox,
                                         bool AWithSecond) {
  TCorrectTimeControls controls;
  controls.Box = new QGroupBox(QString::fromUtf8(" Коррекция времени "), AParent);
  controls.Box->setObjectName("CorrectTimeGroupBox");
  controls.Layout = new QFormLayout(controls.Box);
  if (AWithCheckBox)
    controls.AutoCorrectTimeBox = AddCheckRow(*controls.Layout, controls.Box, "AutoCorrectTimeBox",
                                              "Автоматическая коррекция времени",
                                              "Флаг разрешающий автоматическую коррекцию времени");
  controls.HourEdit = AddLabelledEdit(*controls.Layout, controls.Box, "HourEdit", "Час");
  controls.HourEdit->setToolTip(QString::fromUtf8("Час в который должна произойти коррекция времени"));
  controls.MinuteEdit = AddLabelledEdit(*controls.Layout, controls.Box, "MinuteEdit", "Минута");
  controls.MinuteEdit->setToolTip(QString::fromUtf8("Минута в которую должна произойти коррекция времени"));
  if (AWithSecond) {
    controls.SecondEdit = AddLabelledEdit(*controls.Layout, controls.Box, "SecondEdit", "Секунда");
    controls.SecondEdit->setToolTip(QString::fromUtf8("Секунда в которую должна произойти коррекция времени"));
  }
  ALayout.addWidget(controls.Box);
  return controls;
}

// Group boxes are forced enabled and recursed into, so only the widgets inside them take AEnabled;
// a disabled box would otherwise disable all its contents. For page → box → edit, the box stays
// enabled and the edit gets AEnabled.
void EnableControlsInBoxes(QWidget& APage, bool AEnabled) {
  for (QWidget* control : APage.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (auto* box = qobject_cast<QGroupBox*>(control)) {
      box->setEnabled(true);
      EnableControlsInBoxes(*box, AEnabled);
    } else {
      control->setEnabled(AEnabled);
    }
  }
}

}  // namespace zorvu::gui
