#pragma once
// The bases of every device, tag and group editor and their registries by device kind. An
// editor edits a private copy; the caller copies the result back. Editors are made in two
// phases: the constructor lays out the controls, Init (through NewDeviceForm/NewTagForm)
// runs the virtual construction steps, which a constructor could not dispatch.
#include <QtCore/QPointer>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gui/dialogs/ModalForm.h"
#include "gui/editors/EditHelpers.h"
#include "model/DeviceTypes.h"

class QLineEdit;
class QPushButton;
class QWidget;

namespace zorvu {
class TDevice;
class TGroup;
class TTag;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* INVALID_NAME_TEXT = "Некорректное имя!";
constexpr const char* INVALID_TAG_NAME_TEXT = "Некорректное имя тега!";
constexpr const char* UNKNOWN_DEVICE_TYPE_TEXT = "Неизвестный тип устройства: {}";
constexpr const char* TAG_SETTINGS_CAPTION = "Настройки тега";
// A device of this name is shown as "Устройство" in its editor.
constexpr const char* PLACEHOLDER_DEVICE_NAME = "D263CA41E1644CF294F47EE589DECD11";
constexpr const char* PLACEHOLDER_SHOWN_NAME = "Устройство";

// The name rule: a name must not hold "." (it joins names into full names).
bool IsValidObjectName(const std::string& AText);
// Resets the edit's colours and hint; an invalid name paints it red with yellow text and
// AMessage as hint (and as the "checkError" property). True for a valid name.
bool ApplyNameRule(QLineEdit& AEdit, const char* AMessage);
// The name a device editor shows for a device name (the placeholder becomes "Устройство").
std::string ShownDeviceName(const std::string& AName);

// The frames the editors embed; the frames' own units fill these in. Unset: no frame.
struct TEditorFrameMakers {
  std::function<QWidget*(QWidget* AParent, TDevice& ADevice, bool AReadOnly)> Channels;
  std::function<QWidget*(QWidget* AParent, TDevice& ADevice, bool AReadOnly)> DeviceMQTT;
  std::function<QWidget*(QWidget* AParent, TTag& ATag, bool AReadOnly)> Scale;
  std::function<QWidget*(QWidget* AParent, TDevice* ADevice, TTag& ATag, bool ANewTag, bool AReadOnly)> TagMQTT;
};
TEditorFrameMakers& EditorFrameMakers();

// What the device editor bases share: the two panels, OK and Cancel, the close rule.
class TEditorBase : public TModalForm {
  Q_OBJECT
 public:
  QWidget* MainPanel = nullptr;
  QWidget* ButtonsPanel = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* CancelButton = nullptr;
  bool EnableClose() const { return FEnableClose; }
  bool ReadOnly() const { return FReadOnly; }
  // OK: the modal result OK, then EnableClose := ApplySettings; the close asks CanClose.
  void OkButtonClick();
  void CancelButtonClick();

 protected:
  explicit TEditorBase(QWidget* AOwner);
  virtual void ShowSettings() = 0;
  virtual bool ApplySettings() = 0;
  // A refused OK keeps the dialog open, except when a start of polling closes every dialog:
  // the refused edit is then dropped with the rest.
  bool CanClose(int) override;
  // Each showing fills the controls; the first also puts the buttons last and Tab in the order
  // the window shows the controls.
  void showEvent(QShowEvent* AEvent) override;

  bool FEnableClose = true;
  bool FReadOnly = false;

 private:
  bool FButtonsLast = false;
};

class TDeviceForm : public TEditorBase {
  Q_OBJECT
 public:
  using TCreateFormFunc =
      std::function<std::unique_ptr<TDeviceForm>(QWidget* AOwner, TDeviceType AType, bool AReadOnly)>;
  ~TDeviceForm() override;

  static void AddFormCreator(TDeviceType AType, TCreateFormFunc AFactory);
  // The editor of the kind; null, without a message, when none is registered.
  static std::unique_ptr<TDeviceForm> CreateDeviceForm(QWidget* AOwner, TDeviceType AType, bool AReadOnly);
  static bool HasFormCreator(TDeviceType AType);
  static std::vector<TDeviceType> RegisteredTypes();
  static bool IsValidName(const std::string& AText) { return IsValidObjectName(AText); }

  TDevice& Device() const { return *FDevice; }
  // Shared body of every editor's name-edit handler: the text goes into the edited device
  // at once, valid or not; an invalid one marks the edit.
  void DeviceNameEditChanged(QLineEdit& AEdit);
  // The construction steps in their order; NewDeviceForm calls it.
  void Init(TDeviceType AType, bool AReadOnly);

 protected:
  explicit TDeviceForm(QWidget* AOwner);
  virtual void SetReadOnly(bool AReadOnly);
  // The base: the edited device's name is valid and no field holds a refused number (which
  // is then shown and focused).
  bool ApplySettings() override;
  virtual QWidget* GetChannelsParent() { return nullptr; }
  virtual QWidget* GetMQTTParent() { return nullptr; }
  // Makes FDevice of the kind's class and sets the caption.
  virtual void CreateEditedDevice(TDeviceType AType) = 0;
  // What most kinds' CreateEditedDevice does: FDevice of AType, ACaption as the title.
  void MakeEditedDevice(TDeviceType AType, const char* ACaption);
  virtual QWidget* CreateChannelsFrame(bool AReadOnly);
  QWidget* CreateMQTTFrame(bool AReadOnly);
  std::unique_ptr<TDevice> FDevice;
};

// A device factory: constructs the editor, then runs its construction steps.
template <class TForm>
std::unique_ptr<TDeviceForm> NewDeviceForm(QWidget* AOwner, TDeviceType AType, bool AReadOnly) {
  auto form = std::make_unique<TForm>(AOwner);
  form->Init(AType, AReadOnly);
  return form;
}

class TTagForm : public TEditorBase {
  Q_OBJECT
 public:
  using TCreateFormFunc =
      std::function<std::unique_ptr<TTagForm>(QWidget* AOwner, TDevice* ADevice, TTag* ATag, bool AReadOnly)>;
  ~TTagForm() override;

  static void AddFormCreator(TDeviceType AType, TCreateFormFunc AFactory);
  // The editor of the device's kind; null and "Неизвестный тип устройства: %s" in AError
  // when none is registered.
  static std::unique_ptr<TTagForm> CreateTagForm(QWidget* AOwner, TDevice* ADevice, TTag* ATag, bool AReadOnly,
                                                 std::string& AError);
  static bool HasFormCreator(TDeviceType AType);
  static std::vector<TDeviceType> RegisteredTypes();
  // The whole exchange: ATag null edits a new tag, which lands in ANewTag (not added to the
  // device). True when the tag was created or changed.
  static bool ShowTagForm(QWidget* AOwner, TDevice* ADevice, TGroup* AGroup, TTag* ATag, bool AReadOnly,
                          std::unique_ptr<TTag>* ANewTag = nullptr);
  static bool IsValidName(const std::string& AText) { return IsValidObjectName(AText); }

  TTag& Tag() const { return *FTag; }
  TDevice* Device() const { return FDevice; }
  bool NewTag() const { return FNewTag; }
  QWidget* ScaleSettingsForm() const { return FScaleSettingsForm; }
  QWidget* MQTTSettingsForm() const { return FMQTTSettingsForm; }
  bool TagNameEditChanged(QLineEdit& AEdit);
  void Init(TDevice* ADevice, bool ANewTag, bool AReadOnly);

 protected:
  explicit TTagForm(QWidget* AOwner);
  virtual void SetReadOnly(bool AReadOnly);
  // As the device editors': a valid name and no refused number.
  bool ApplySettings() override;
  virtual QWidget* GetMQTTParent() { return nullptr; }
  virtual QWidget* GetScaleParent() { return nullptr; }
  // Makes FTag of the device's tag class.
  virtual void CreateEditedTag() = 0;

  std::unique_ptr<TTag> FTag;
  TDevice* FDevice = nullptr;
  bool FNewTag = false;
  QPointer<QWidget> FScaleSettingsForm;
  QPointer<QWidget> FMQTTSettingsForm;
};

template <class TForm>
std::unique_ptr<TTagForm> NewTagForm(QWidget* AOwner, TDevice* ADevice, TTag* ATag, bool AReadOnly) {
  auto form = std::make_unique<TForm>(AOwner);
  form->Init(ADevice, ATag == nullptr, AReadOnly);
  return form;
}

using TCreateGroupFormFunc =
    std::function<std::unique_ptr<QDialog>(QWidget* AOwner, TDevice* ADevice, TGroup* AGroup, bool AReadOnly)>;

// The plain group editor: the group's name on a clone, copied back on OK.
class TGroupEditForm : public TModalForm {
  Q_OBJECT
 public:
  TGroupEditForm(QWidget* AOwner, TGroup& AGroup);
  ~TGroupEditForm() override;

  static void AddFormCreator(TDeviceType AType, TCreateGroupFormFunc AFactory);
  static bool HasFormCreator(TDeviceType AType);
  static std::vector<TDeviceType> RegisteredTypes();
  // The group editor of the device's kind, or the plain one; true when it ended with OK.
  static bool ShowGroupForm(QWidget* AOwner, TDevice* ADevice, TGroup* AGroup, bool AReadOnly);

  QLineEdit* GroupNameEdit = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
  const TGroup& Group() const { return *FGroup; }

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  void NameChanged();
  void OKButtonClick();

  std::unique_ptr<TGroup> FGroup;
  TGroup* FSourceGroup;
};

// Registers every editor of the program; called once by the windowed runner (and the
// window's test main) before any window exists. A second call does nothing.
void RegisterEditorForms();

// Tests stand an editor in for a kind and put back what was there (null: none).
TDeviceForm::TCreateFormFunc SwapDeviceFormCreator(TDeviceType AType, TDeviceForm::TCreateFormFunc AFactory);
TTagForm::TCreateFormFunc SwapTagFormCreator(TDeviceType AType, TTagForm::TCreateFormFunc AFactory);
TCreateGroupFormFunc SwapGroupFormCreator(TDeviceType AType, TCreateGroupFormFunc AFactory);

}  // namespace zorvu::gui
