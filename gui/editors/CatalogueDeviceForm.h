#pragma once
// TCatalogueDeviceForm: the base of the catalogue kinds' device editors. It owns the page
// control and binds controls to the edited device: each change goes into the device at once;
// a binding made "guarded" stays quiet while ShowSettings fills the controls (the handlers a
// fill detaches), an unguarded one runs its rule on the value shown, as the editors leave
// some handlers attached while they fill.
#include <functional>
#include <string>

#include "gui/editors/EditorRows.h"
#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLayout;
class QTabWidget;
class QVBoxLayout;

namespace zorvu::gui {

// The first page of a catalogue device editor: the page, its column and the device rows on top
// of it. What a form adds with Add goes below the rows and above the column's closing stretch.
struct TDevicePage {
  QWidget* Page = nullptr;
  QVBoxLayout* Column = nullptr;
  QFormLayout* Rows = nullptr;
  void Add(QWidget* AWidget) const;
  void Add(QLayout* ALayout) const;
};

class TCatalogueDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  QTabWidget* PageControl = nullptr;
  QLineEdit *DeviceNameEdit = nullptr, *IDEdit = nullptr, *DescrEdit = nullptr;
  // "Разрешить опрос" (named EnableBlockCheckBox or EnablePollCheckBox by the editor).
  QCheckBox* EnablePollCheckBox = nullptr;

 protected:
  explicit TCatalogueDeviceForm(QWidget* AOwner);

  // The page "Устройство" named APageName: its column holds the rows "Имя устройства", AIDLabel
  // (IDEdit; none when null), "Описание устройства" and "Разрешить опрос" (AEnableName; none
  // when null), bound but for the number, then a stretch.
  TDevicePage AddDevicePage(const char* APageName, const char* AIDLabel, const char* AEnableName,
                            bool AGuarded = true);
  // Name (the placeholder as "Устройство"), description and the poll switch from the device.
  void ShowDeviceRows();

  void BindName(QLineEdit* AEdit, bool AGuarded = true);
  void BindText(QLineEdit* AEdit, std::function<void(const std::string&)> ASet, bool AGuarded = true);
  void BindCheck(QCheckBox* ABox, std::function<void(bool)> ASet, bool AGuarded = true);
  void BindIndex(QComboBox* ABox, std::function<void(int)> ASet, bool AGuarded = true);
  // A whole number by ARange (CheckEditInt); taken numbers go to ASet.
  void BindInt(QLineEdit* AEdit, std::function<TEditCheck()> ARange, std::function<void(int64_t)> ASet,
               bool AGuarded = true);
  void BindInt(QLineEdit* AEdit, TEditCheck ARange, std::function<void(int64_t)> ASet, bool AGuarded = true);
  // A number with the decimal point, never negative.
  void BindFloat(QLineEdit* AEdit, std::function<void(double)> ASet, bool AGuarded = true);
  // The try count and the wait after a failure, each in 32 bits.
  void BindTries(QLineEdit* ACountEdit, QLineEdit* ADelayEdit, std::function<void(uint32_t)> ASetCount,
                 std::function<void(uint32_t)> ASetDelay, bool AGuarded = true);
  // A text of at most AMaxLength characters; a longer one is refused with AHint.
  void BindLimitedText(QLineEdit* AEdit, int AMaxLength, const char* AHint, std::function<void(const std::string&)> ASet,
                       bool AGuarded = true);

  // True while ShowSettings fills the controls.
  bool Filling() const { return FFilling; }
  // Runs AFill with the guarded handlers quiet (restored also when AFill throws).
  void Fill(const std::function<void()>& AFill);

 private:
  bool Quiet(bool AGuarded) const { return AGuarded && FFilling; }
  bool FFilling = false;
};

}  // namespace zorvu::gui
