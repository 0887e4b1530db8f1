/*
 * Extends the catalogue parameter tag editor with two extra rows: a box naming a drive or network
 * adapter, and a unit box. Drive mount points are read once in the constructor, and adapter names
 * are read again in BeforeShow. ShowExtras rebuilds both rows for the chosen parameter with
 * FExtrasFilling set, so the boxes' change signals write nothing back. After that, user changes
 * reach the edited tag through DiskTextChanged and the unit handler.
 */
#include "gui/editors/SysInfoTagForm.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <algorithm>

#include "drivers/equipment/sysinfo/SysInfoDevice.h"
#include "gui/editors/CatalogueTagForms.h"

namespace zorvu::gui {

namespace {

constexpr const char* kUnitItems[] = {"Байт", "КБ", "МБ", "ГБ"};

// Returns null when the device is not a parameter device, no parameter is given, or the parameter
// found is not a TSysInfoParam; ShowExtras then treats the type as itNone.
const TSysInfoParam* SysInfoParam(const TDevice* ADevice, const TParamInfo* AParam) {
  const auto* device = dynamic_cast<const TParamsDevice*>(ADevice);
  if (!device || !AParam) return nullptr;
  return dynamic_cast<const TSysInfoParam*>(device->FindParam(AParam->FullName));
}

// Converts each string as UTF-8, keeping the order.
QStringList Texts(const std::vector<std::string>& AList) {
  QStringList list;
  for (const std::string& text : AList) list << QString::fromStdString(text);
  return list;
}

}  // namespace

TSysInfoTagForm::TSysInfoTagForm(QWidget* AOwner)
    : TParamTagEditorBase(AOwner, CatalogueTagEditor("TSysInfoTagForm").Options) {
  DiskNameLabel = new QLabel(QString::fromUtf8("Диск"), SettingsSheet);
  DiskNameLabel->setObjectName("DiskNameLabel");
  DiskBox = new QComboBox(SettingsSheet);
  DiskBox->setObjectName("DiskBox");
  InsertExtraRow(DiskNameLabel, DiskBox);
  UnitTypeLabel = new QLabel(QString::fromUtf8("Ед. изм."), SettingsSheet);
  UnitTypeLabel->setObjectName("UnitTypeLabel");
  UnitTypeComboBox = new QComboBox(SettingsSheet);
  UnitTypeComboBox->setObjectName("UnitTypeComboBox");
  for (const char* item : kUnitItems) UnitTypeComboBox->addItem(QString::fromUtf8(item));
  InsertExtraRow(UnitTypeLabel, UnitTypeComboBox);
  // An editable box reports its text, a drop-down list its chosen item.
  connect(DiskBox, &QComboBox::currentTextChanged, this, [this](const QString& AText) {
    // Two guards apply: this form's own FExtrasFilling while the rows are rebuilt, and the base
    // class's Filling() while the whole form is shown.
    if (!FExtrasFilling && !Filling()) DiskTextChanged(AText);
  });
  connect(UnitTypeComboBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    // Items follow vuByte in order, so index 2 stores vuByte + 2; an index of -1 is skipped.
    if (!FExtrasFilling && !Filling() && AIndex >= 0) SysInfoTag().SetValueUnit(static_cast<uint8_t>(vuByte + AIndex));
  });
  TDiskList disks;
  // Only the mount points are kept, in the order of the list.
  disks.Refresh(AdapterRegistry().Host()->Roots(), true);
  for (size_t i = 0; i < disks.Count(); ++i) FDrives.push_back(disks.GetItem(i)->MountPoint);
}

TSysInfoTagForm::~TSysInfoTagForm() = default;

TSysInfoTag& TSysInfoTagForm::SysInfoTag() const { return static_cast<TSysInfoTag&>(*FTag); }

// Read at each showing, so adapters added since the form was made appear.
void TSysInfoTagForm::BeforeShow() { FAdapters = SysInfoAdapterNames(); }

void TSysInfoTagForm::DiskTextChanged(const QString& AText) {
  // A list without the stored adapter shows no item: the stored name stays until one is chosen.
  if (!DiskBox->isEditable() && DiskBox->currentIndex() < 0) return;
  // In the editable drive box any typed text is stored as it is, an empty one included.
  SysInfoTag().SetDiskChar(AText.toStdString());
}

void TSysInfoTagForm::ShowExtras(const TParamInfo* AParam, bool ABound) {
  // The previous flag is saved and restored, so a nested call does not clear the flag of an outer
  // one.
  const bool filling = FExtrasFilling;
  FExtrasFilling = true;
  TSysInfoTag& tag = SysInfoTag();
  const TSysInfoParam* param = SysInfoParam(FDevice, AParam);
  const TSysInfoType type = param ? param->InfoType() : itNone;
  // A new drive tag names a mount point of this host; a stored name stays as it is.
  if (ABound && NewTag() && type == itDiskInfo && !FDrives.empty() &&
      std::find(FDrives.begin(), FDrives.end(), tag.DiskChar()) == FDrives.end())
    tag.SetDiskChar(FDrives.front());
  // Both show for any type but itNone; a type that is neither disk nor network gets a cleared,
  // empty box.
  DiskNameLabel->setVisible(type != itNone);
  DiskBox->setVisible(type != itNone);
  // Clearing changes the current text, and FExtrasFilling keeps that change from reaching the tag.
  DiskBox->clear();
  if (type == itDiskInfo) {
    DiskNameLabel->setText(QString::fromUtf8("Диск"));
    DiskBox->setEditable(true);
    DiskBox->addItems(Texts(FDrives));
    // No item is selected, and the stored name is set as edit text, so a name outside the host's
    // list is still shown.
    DiskBox->setCurrentIndex(-1);
    DiskBox->setEditText(QString::fromStdString(tag.DiskChar()));
  } else if (type == itNetInfo) {
    DiskNameLabel->setText(QString::fromUtf8("Сетевой интерфейс"));
    DiskBox->setEditable(false);
    DiskBox->addItems(Texts(FAdapters));
    // findText gives -1 for a name not in the list, which leaves no item selected; DiskTextChanged
    // ignores that state.
    DiskBox->setCurrentIndex(DiskBox->findText(QString::fromStdString(tag.DiskChar()), Qt::MatchExactly));
  }
  const bool unit = param && param->ValueUnit();
  UnitTypeLabel->setVisible(unit);
  UnitTypeComboBox->setVisible(unit);
  const uint8_t stored = tag.ValueUnit();
  // Only kilobytes through gigabytes select their own item; vuByte or any other stored value shows
  // item 0 without writing it, because the handler is blocked while filling.
  UnitTypeComboBox->setCurrentIndex(stored >= vuKByte && stored <= vuGByte ? stored - vuByte : 0);
  FExtrasFilling = filling;
}

}  // namespace zorvu::gui
