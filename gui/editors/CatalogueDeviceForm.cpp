/*
 * Serves as the base for the catalogue device forms. It builds the page control, the common device
 * page and the binders that connect edits to device setters. AddDevicePage lays the name, ID,
 * description and poll rows above a stretch, and TDevicePage::Add puts further content above that
 * stretch. Each Bind method connects a control's change signal to a setter through the Quiet gate;
 * the numeric ones write only values that pass their check. Fill raises FFilling around a load of
 * the controls and always lowers it afterwards.
 */
#include "gui/editors/CatalogueDeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "gui/editors/EditHelpers.h"
#include "model/DeviceTries.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

// The last item of the column is the stretch added by AddDevicePage. Inserting at count - 1 keeps
// new content above it, so the rows stay at the top.
void TDevicePage::Add(QWidget* AWidget) const { Column->insertWidget(Column->count() - 1, AWidget); }

void TDevicePage::Add(QLayout* ALayout) const { Column->insertLayout(Column->count() - 1, ALayout); }

TCatalogueDeviceForm::TCatalogueDeviceForm(QWidget* AOwner) : TDeviceForm(AOwner) {
  PageControl = AddPageControl(*MainPanel);
}

// IDEdit is created only when an ID label is given, and EnablePollCheckBox only when a name for it
// is given. Forms that pass null must not use them.
TDevicePage TCatalogueDeviceForm::AddDevicePage(const char* APageName, const char* AIDLabel, const char* AEnableName,
                                                bool AGuarded) {
  TDevicePage page;
  page.Page = AddNamedPage(*PageControl, APageName, "Устройство");
  page.Column = new QVBoxLayout(page.Page);
  page.Rows = new QFormLayout;
  page.Column->addLayout(page.Rows);
  page.Column->addStretch(1);
  QFormLayout& rows = *page.Rows;
  DeviceNameEdit = AddLabelledEdit(rows, page.Page, "DeviceNameEdit", "Имя устройства");
  if (AIDLabel) IDEdit = AddLabelledEdit(rows, page.Page, "IDEdit", AIDLabel);
  DescrEdit = AddLabelledEdit(rows, page.Page, "DescrEdit", "Описание устройства");
  if (AEnableName) {
    EnablePollCheckBox = AddCheckRow(rows, page.Page, AEnableName, "Разрешить опрос");
    BindCheck(EnablePollCheckBox, [this](bool AOn) { FDevice->SetEnablePoll(AOn); }, AGuarded);
  }
  BindName(DeviceNameEdit, AGuarded);
  BindText(DescrEdit, [this](const std::string& AText) { FDevice->SetDescription(AText); }, AGuarded);
  return page;
}

// The ID row is not filled here, because each form shows its own ID field.
void TCatalogueDeviceForm::ShowDeviceRows() {
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(FDevice->Name())));
  DescrEdit->setText(QString::fromStdString(FDevice->Description()));
  if (EnablePollCheckBox) EnablePollCheckBox->setChecked(FDevice->EnablePoll());
}

// The destructor of the guard lowers the flag even if AFill throws, so a failed load does not
// leave every handler muted.
void TCatalogueDeviceForm::Fill(const std::function<void()>& AFill) {
  struct TRestore {
    bool& Flag;
    ~TRestore() { Flag = false; }
  } restore{FFilling};
  FFilling = true;
  AFill();
}

void TCatalogueDeviceForm::BindName(QLineEdit* AEdit, bool AGuarded) {
  connect(AEdit, &QLineEdit::textChanged, this, [this, AEdit, AGuarded] {
    if (!Quiet(AGuarded)) DeviceNameEditChanged(*AEdit);
  });
}

void TCatalogueDeviceForm::BindText(QLineEdit* AEdit, std::function<void(const std::string&)> ASet, bool AGuarded) {
  connect(AEdit, &QLineEdit::textChanged, this, [this, ASet, AGuarded](const QString& AText) {
    if (!Quiet(AGuarded)) ASet(AText.toStdString());
  });
}

void TCatalogueDeviceForm::BindCheck(QCheckBox* ABox, std::function<void(bool)> ASet, bool AGuarded) {
  connect(ABox, &QCheckBox::toggled, this, [this, ASet, AGuarded](bool AOn) {
    if (!Quiet(AGuarded)) ASet(AOn);
  });
}

// An index of -1 is not passed on, so clearing the box writes nothing.
void TCatalogueDeviceForm::BindIndex(QComboBox* ABox, std::function<void(int)> ASet, bool AGuarded) {
  connect(ABox, &QComboBox::currentIndexChanged, this, [this, ASet, AGuarded](int AIndex) {
    if (!Quiet(AGuarded) && AIndex >= 0) ASet(AIndex);
  });
}

// The range is computed on every change, so a check can depend on the device being edited at that
// moment.
void TCatalogueDeviceForm::BindInt(QLineEdit* AEdit, std::function<TEditCheck()> ARange,
                                   std::function<void(int64_t)> ASet, bool AGuarded) {
  connect(AEdit, &QLineEdit::textChanged, this, [this, AEdit, ARange, ASet, AGuarded] {
    if (Quiet(AGuarded)) return;
    int64_t value = 0;
    if (CheckEditInt(*AEdit, value, ARange())) ASet(value);
  });
}

void TCatalogueDeviceForm::BindInt(QLineEdit* AEdit, TEditCheck ARange, std::function<void(int64_t)> ASet,
                                   bool AGuarded) {
  BindInt(AEdit, std::function<TEditCheck()>([ARange] { return ARange; }), std::move(ASet), AGuarded);
}

// Only positive values pass the check.
void TCatalogueDeviceForm::BindFloat(QLineEdit* AEdit, std::function<void(double)> ASet, bool AGuarded) {
  connect(AEdit, &QLineEdit::textChanged, this, [this, AEdit, ASet, AGuarded] {
    if (Quiet(AGuarded)) return;
    TEditCheck check;
    check.PositiveOnly = true;
    double value = 0;
    if (CheckEditFloat(*AEdit, value, check)) ASet(value);
  });
}

// A device without TDeviceTries falls back to the full uint32_t range, so the casts in the setters
// receive only values that fit.
void TCatalogueDeviceForm::BindTries(QLineEdit* ACountEdit, QLineEdit* ADelayEdit,
                                     std::function<void(uint32_t)> ASetCount, std::function<void(uint32_t)> ASetDelay,
                                     bool AGuarded) {
  // A kind that keeps its tries in TDeviceTries has its own limits, the loader's.
  const auto range = [this](TSettingRange (TDeviceTries::*ARange)() const) {
    const auto* tries = dynamic_cast<const TDeviceTries*>(FDevice.get());
    return tries ? RangeCheck((tries->*ARange)()) : WidthRange<uint32_t>();
  };
  BindInt(
      ACountEdit, [range] { return range(&TDeviceTries::TryCountRange); },
      [ASetCount](int64_t AValue) { ASetCount(static_cast<uint32_t>(AValue)); }, AGuarded);
  BindInt(
      ADelayEdit, [range] { return range(&TDeviceTries::TryDelayRange); },
      [ASetDelay](int64_t AValue) { ASetDelay(static_cast<uint32_t>(AValue)); }, AGuarded);
}

// Unlike cutting, a text that is too long is only marked with AHint. For example, with limit 8,
// nine characters turn the edit red and the device keeps its previous text.
void TCatalogueDeviceForm::BindLimitedText(QLineEdit* AEdit, int AMaxLength, const char* AHint,
                                           std::function<void(const std::string&)> ASet, bool AGuarded) {
  connect(AEdit, &QLineEdit::textChanged, this, [this, AEdit, AMaxLength, AHint, ASet, AGuarded](const QString& AText) {
    if (Quiet(AGuarded)) return;
    UnmarkEdit(*AEdit);
    if (AText.size() > AMaxLength) {
      MarkEdit(*AEdit, AHint);
      return;
    }
    ASet(AText.toStdString());
  });
}

}  // namespace zorvu::gui
