/*
 * Shared base of the OPC DA and OPC UA tag editors. The constructor creates the controls and
 * connects them so that they write into FTag, but it does not place them: a subclass calls
 * AddNameRow, adds its own address rows through SettingsLayout, then calls AddCommonRows, and that
 * sequence gives the page its order. ShowCommonSettings and ShowTypeAndAccess load the controls
 * with FFilling set and then restore its earlier value, so they can run inside a subclass's own
 * loading. SelectButtonClick browses the connection and hands the picked item to the subclass's
 * ApplyBrowsedItem, and RefreshMQTT refills the MQTT page after the type or access changes.
 */
#include "gui/editors/OPCClientTagForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "clients/OPCClientDevice.h"
#include "gui/editors/MQTTTagSettingsForm.h"
#include "gui/main/QtText.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

TOPCClientTagForm::TOPCClientTagForm(QWidget* AOwner, TOPCServerType AServerType, std::span<const TOPCTypeItem> ATypes)
    : TTagForm(AOwner), FServerType(AServerType), FTypes(ATypes) {
  PageControl = AddPageControl(*MainPanel);
  SettingsTabSheet = AddNamedPage(*PageControl, "SettingsTabSheet", "Настройки");
  FSettingsLayout = new QFormLayout(SettingsTabSheet);
  TagNameEdit = new QLineEdit(SettingsTabSheet);
  TagNameEdit->setObjectName("TagNameEdit");
  SelectButton = new QPushButton(Q("Выбрать"), SettingsTabSheet);
  SelectButton->setObjectName("SelectButton");
  SelectButton->setToolTip(Q("Обновить список тегов"));
  // With autoDefault off, Enter in the dialog does not start a browse.
  SelectButton->setAutoDefault(false);
  TagDataTypeBox = new QComboBox(SettingsTabSheet);
  TagDataTypeBox->setObjectName("TagDataTypeBox");
  // The box is filled in FTypes order, so item i stands for FTypes[i].Code.
  FillTypeBox(*TagDataTypeBox, FTypes);
  AccessComboBox = new QComboBox(SettingsTabSheet);
  AccessComboBox->setObjectName("AccessComboBox");
  FillAccessBox(*AccessComboBox);
  DescrMemo = new QPlainTextEdit(SettingsTabSheet);
  DescrMemo->setObjectName("DescrMemo");
  DescrMemo->setTabChangesFocus(true);
  OPCUpdateCheckBox = new QCheckBox(Q("Обновлять в OPC при отсутствии изменений"), SettingsTabSheet);
  OPCUpdateCheckBox->setObjectName("OPCUpdateCheckBox");
  OPCUpdateCheckBox->setToolTip(Q("Обновляет значение тега в OPC пространстве даже если оно не изменилось."));
  MQTTSheet = AddNamedPage(*PageControl, "MQTTSheet", "MQTT");
  new QVBoxLayout(MQTTSheet);

  connect(TagNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) TagNameEditChanged(*TagNameEdit);
  });
  connect(TagDataTypeBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    // A negative index comes from an empty box or from the OPC DA form showing an unknown type; it
    // is ignored, so FTypes is never indexed with it.
    if (FFilling || AIndex < 0) return;
    FTag->SetvType(FTypes[static_cast<size_t>(AIndex)].Code);
    RefreshMQTT();
  });
  connect(AccessComboBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (FFilling) return;
    // AccessOfIndex maps 1 to read only, 2 to write only and any other index to full access.
    FTag->SetAccessType(AccessOfIndex(AIndex));
    RefreshMQTT();
  });
  connect(DescrMemo, &QPlainTextEdit::textChanged, this, [this] {
    if (!FFilling) FTag->SetDescription(DescrMemo->toPlainText().toStdString());
  });
  connect(OPCUpdateCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FTag->SetUpdateWithoutChanges(AOn);
  });
  connect(SelectButton, &QPushButton::clicked, this, [this] { SelectButtonClick(); });
}

void TOPCClientTagForm::AddNameRow() { FSettingsLayout->addRow(Q("Имя тега"), TagNameEdit); }

void TOPCClientTagForm::AddCommonRows() {
  auto* typeLabel = new QLabel(Q("Тип переменной"), SettingsTabSheet);
  typeLabel->setObjectName("TagTypeLabel");
  FSettingsLayout->addRow(typeLabel, TagDataTypeBox);
  auto* accessLabel = new QLabel(Q("Доступ"), SettingsTabSheet);
  accessLabel->setObjectName("AccessLabel");
  FSettingsLayout->addRow(accessLabel, AccessComboBox);
  auto* descrLabel = new QLabel(Q("Описание"), SettingsTabSheet);
  descrLabel->setObjectName("DescrLabel");
  FSettingsLayout->addRow(descrLabel, DescrMemo);
  FSettingsLayout->addRow(OPCUpdateCheckBox);
}

std::string TOPCClientTagForm::ServerId() const {
  const auto* device = dynamic_cast<const TOPCClientDevice*>(FDevice);
  // An empty id makes FindClientConnection return nullptr, so Select stays disabled when FDevice
  // is not an OPC client device.
  return device ? device->OPCServerID() : std::string();
}

void TOPCClientTagForm::ShowCommonSettings() {
  FOPCServer = FindClientConnection(ServerId(), FServerType);
  // Browsing needs a connection of the form's own kind and a writable form.
  SelectButton->setEnabled(FOPCServer != nullptr && !FReadOnly);
  // The earlier flag is restored afterwards instead of cleared, so a subclass that is still
  // loading its own rows keeps its guard.
  const bool filling = FFilling;
  FFilling = true;
  TagNameEdit->setText(Q(FTag->Name()));
  DescrMemo->setPlainText(Q(FTag->Description()));
  OPCUpdateCheckBox->setChecked(FTag->UpdateWithoutChanges());
  FFilling = filling;
  // This runs after the flag is restored because it saves and restores the flag itself.
  ShowTypeAndAccess();
}

void TOPCClientTagForm::ShowTypeAndAccess() {
  const bool filling = FFilling;
  FFilling = true;
  AccessComboBox->setCurrentIndex(AccessIndex(FTag->AccessType()));
  // A code that is not in FTypes gives -1; for example, a code of 272 on the OPC DA list has no
  // entry.
  const int type = TypeIndex(FTypes, FTag->GetvType());
  // The OPC DA list shows an unknown type as no choice; the OPC UA list keeps what it shows.
  if (type >= 0 || FServerType == opctDA) TagDataTypeBox->setCurrentIndex(type);
  FFilling = filling;
}

void TOPCClientTagForm::ApplyItemDetails(const TOPCBrowsedItem& AItem) {
  // The tag is written directly; ShowTypeAndAccess then shows the new values while filling, so the
  // handlers do not store them a second time.
  FTag->SetvType(AItem.DataType);
  FTag->SetAccessType(AItem.AccessType);
  ShowTypeAndAccess();
  // This is set while not filling, so the description handler stores the item's description in
  // FTag.
  DescrMemo->setPlainText(Q(AItem.Description));
  RefreshMQTT();
}

void TOPCClientTagForm::SelectButtonClick() {
  if (FReadOnly) return;
  // Nothing comes back when the browse is refused, cancelled or the connection has gone.
  std::optional<TOPCBrowsedItem> item = BrowseForItem(this, ServerId(), FServerType);
  // The connection is found again even when nothing was picked, because the modal windows may have
  // changed the list.
  FOPCServer = FindClientConnection(ServerId(), FServerType);
  if (item) ApplyBrowsedItem(*item);
}

void TOPCClientTagForm::RefreshMQTT() {
  // Nothing is refilled unless the MQTT settings form is a TMQTTTagSettingsForm.
  if (auto* mqtt = qobject_cast<TMQTTTagSettingsForm*>(MQTTSettingsForm())) mqtt->Fill();
}

void TOPCClientTagForm::EnableInputs(QWidget& APage, bool AEnabled) {
  // Only input controls are switched; containers and labels keep their state. QAbstractButton
  // covers both the check box and the Select button.
  for (QWidget* control : APage.findChildren<QWidget*>())
    if (qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control) ||
        qobject_cast<QAbstractButton*>(control) || qobject_cast<QPlainTextEdit*>(control))
      control->setEnabled(AEnabled);
}

}  // namespace zorvu::gui
