/*
 * Keeps one registry for each editor family (device, tag and group), each mapping a device kind to
 * a factory, and implements the shared editor bases those factories produce. TEditorBase places a
 * main panel above an OK/Cancel row and closes only when ApplySettings allowed it or every dialog
 * is being closed. TDeviceForm and TTagForm each create their edited object and embed the frames
 * from EditorFrameMakers. On OK they refuse when the name is invalid or a number field holds
 * refused text. ShowTagForm and ShowGroupForm pick a factory, run the dialog and copy the result
 * back. RegisterEditorForms fills the registries once, and the Swap functions replace single
 * entries.
 */
#include "gui/editors/EditorForms.h"

#include <fmt/format.h>

#include <QtGui/QShowEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <map>
#include <stdexcept>

#include "gui/dialogs/DialogsControl.h"
#include "gui/editors/CatalogueDeviceForms.h"
#include "gui/editors/EditorFrames.h"
#include "gui/editors/FrameTabOrder.h"
#include "gui/editors/ModbusDeviceForm.h"
#include "gui/editors/ModbusTagForm.h"
#include "gui/editors/MQTTDeviceForm.h"
#include "gui/editors/MQTTTagForm.h"
#include "gui/editors/OPCClientEditors.h"
#include "gui/editors/PR100DeviceForm.h"
#include "gui/editors/ProstarTagForm.h"
#include "gui/editors/SimpleTagForm.h"
#include "gui/editors/OmniDeviceForm.h"
#include "gui/editors/OmniTagForm.h"
#include "gui/editors/SNMPDeviceForm.h"
#include "gui/editors/SNMPTagForm.h"
#include "gui/editors/SpBusDeviceForm.h"
#include "gui/editors/SpParamTagForm.h"
#include "gui/editors/DconDeviceForms.h"
#include "gui/editors/ServiceDeviceForm.h"
#include "gui/editors/SimulationDeviceForm.h"
#include "gui/editors/SimulationTagEditForm.h"
#include "gui/editors/VSEDeviceForm.h"
#include "gui/editors/AbakDeviceForm.h"
#include "gui/editors/AbakTagForm.h"
#include "gui/editors/UPIDeviceForm.h"
#include "gui/editors/UPISelectTagTypeForm.h"
#include "gui/editors/CatalogueTagForms.h"
#include "gui/editors/ParamListDeviceForm.h"
#include "gui/editors/ParamListTagForms.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DeviceFactory.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

namespace {

// One registry: a factory per device kind; a kind takes one factory.
template <class TFunc>
class TFormRegistry {
 public:
  // A second factory for the same kind throws runtime_error naming AWhat and the kind's number;
  // Add never overwrites, only Swap replaces an entry.
  void Add(TDeviceType AType, TFunc AFactory, const char* AWhat) {
    if (FMap.count(AType))
      throw std::runtime_error(fmt::format("{} для типа устройства {} уже зарегистрирован", AWhat, int(AType)));
    FMap.emplace(AType, std::move(AFactory));
  }
  // Returns a pointer into the map, which stays valid until Swap erases that kind.
  const TFunc* Find(TDeviceType AType) const {
    auto it = FMap.find(AType);
    return it == FMap.end() ? nullptr : &it->second;
  }
  // Kinds come out in std::map key order, that is ascending TDeviceType.
  std::vector<TDeviceType> Types() const {
    std::vector<TDeviceType> types;
    for (const auto& entry : FMap) types.push_back(entry.first);
    return types;
  }
  // Removes any existing factory and returns it, or an empty function when there was none. An
  // empty AFactory only removes, so passing the returned value back restores the earlier state.
  TFunc Swap(TDeviceType AType, TFunc AFactory) {
    TFunc old;
    auto it = FMap.find(AType);
    if (it != FMap.end()) {
      old = std::move(it->second);
      FMap.erase(it);
    }
    if (AFactory) FMap.emplace(AType, std::move(AFactory));
    return old;
  }

 private:
  std::map<TDeviceType, TFunc> FMap;
};

// Function-local statics: each registry is built on first use, so registration works from any call
// order.
TFormRegistry<TDeviceForm::TCreateFormFunc>& DeviceForms() {
  static TFormRegistry<TDeviceForm::TCreateFormFunc> registry;
  return registry;
}
TFormRegistry<TTagForm::TCreateFormFunc>& TagForms() {
  static TFormRegistry<TTagForm::TCreateFormFunc> registry;
  return registry;
}
TFormRegistry<TCreateGroupFormFunc>& GroupForms() {
  static TFormRegistry<TCreateGroupFormFunc> registry;
  return registry;
}

// An empty style sheet puts the field back to its normal colours.
constexpr const char* WINDOW_COLOURS = "";
constexpr const char* MARKED_COLOURS = "QLineEdit { background: red; color: yellow; }";

}  // namespace

// A name is refused only when it contains a dot, the separator ShowTagForm uses to join device,
// group and tag into a full name. An empty name passes this rule.
bool IsValidObjectName(const std::string& AText) { return AText.find('.') == std::string::npos; }

// Clears the mark first and sets it again only for an invalid name. The message goes to both the
// tool tip and checkError, but refusedNumber is untouched, so RefusedNumber never counts a name
// mark.
bool ApplyNameRule(QLineEdit& AEdit, const char* AMessage) {
  AEdit.setStyleSheet(WINDOW_COLOURS);
  AEdit.setToolTip(QString());
  AEdit.setProperty(CHECK_ERROR_PROPERTY, QString());
  if (IsValidObjectName(AEdit.text().toStdString())) return true;
  AEdit.setStyleSheet(MARKED_COLOURS);
  AEdit.setToolTip(QString::fromUtf8(AMessage));
  AEdit.setProperty(CHECK_ERROR_PROPERTY, QString::fromUtf8(AMessage));
  return false;
}

// Only the placeholder name is replaced by its shown text; every other name is returned unchanged.
std::string ShownDeviceName(const std::string& AName) {
  return AName == PLACEHOLDER_DEVICE_NAME ? PLACEHOLDER_SHOWN_NAME : AName;
}

// One shared set of frame makers, read by the device and tag forms' Init; an empty maker means
// that frame is not made.
TEditorFrameMakers& EditorFrameMakers() {
  static TEditorFrameMakers makers;
  return makers;
}

// ---------------------------------------------------------------- the shared base

TEditorBase::TEditorBase(QWidget* AOwner) : TModalForm(AOwner) {
  // A single border with the system menu only.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  // MainPanel takes the stretch so the pages grow while ButtonsPanel keeps its height at the foot.
  auto* layout = new QVBoxLayout(this);
  MainPanel = new QWidget(this);
  MainPanel->setObjectName("MainPanel");
  layout->addWidget(MainPanel, 1);
  ButtonsPanel = new QWidget(this);
  ButtonsPanel->setObjectName("ButtonsPanel");
  auto* buttons = new QHBoxLayout(ButtonsPanel);
  buttons->addStretch(1);
  OkButton = new QPushButton(QString::fromUtf8("OK"), ButtonsPanel);
  OkButton->setObjectName("OkButton");
  OkButton->setDefault(true);
  CancelButton = new QPushButton(QString::fromUtf8("Отмена"), ButtonsPanel);
  CancelButton->setObjectName("CancelButton");
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  layout->addWidget(ButtonsPanel);
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
}

// The ApplySettings result is what CanClose later reports, so a refused OK leaves the editor open
// with FEnableClose false until Cancel or a passing OK.
void TEditorBase::OkButtonClick() {
  FEnableClose = ApplySettings();
  done(QDialog::Accepted);
}

// Closing is allowed after a passing OK or any Cancel, and always while DialogsControl is closing
// all dialogs, so a refused form cannot hold that up.
bool TEditorBase::CanClose(int) { return FEnableClose || DialogsControl().ClosingAll(); }

// The flag is set before done, so the close check lets the rejection through.
void TEditorBase::CancelButtonClick() {
  FEnableClose = true;
  done(QDialog::Rejected);
}

// ShowSettings fills the controls on every show; the button reordering runs on the first show
// only.
void TEditorBase::showEvent(QShowEvent* AEvent) {
  ShowSettings();
  if (!FButtonsLast) {
    // The buttons are made before the pages and so would lead the tab order and take the focus;
    // taken out and put back, they join the focus chain last.
    FButtonsLast = true;
    ButtonsPanel->setParent(nullptr);
    ButtonsPanel->setParent(this);
    layout()->addWidget(ButtonsPanel);
    ButtonsPanel->show();
    OkButton->setDefault(true);
    // Tab in the order the pages show their controls, whatever order the form made them in
    // (frames docked and rows added after later pages), then OK and Cancel.
    TabInShownOrder(*MainPanel, {OkButton, CancelButton});
  }
  TModalForm::showEvent(AEvent);
}

// ---------------------------------------------------------------- device editors

TDeviceForm::TDeviceForm(QWidget* AOwner) : TEditorBase(AOwner) { setWindowTitle(QString::fromUtf8("Настройки ")); }

TDeviceForm::~TDeviceForm() = default;

void TDeviceForm::AddFormCreator(TDeviceType AType, TCreateFormFunc AFactory) {
  DeviceForms().Add(AType, std::move(AFactory), "Редактор устройства");
}

// Returns null for a kind with no factory; the caller must check it.
std::unique_ptr<TDeviceForm> TDeviceForm::CreateDeviceForm(QWidget* AOwner, TDeviceType AType, bool AReadOnly) {
  const TCreateFormFunc* factory = DeviceForms().Find(AType);
  return factory ? (*factory)(AOwner, AType, AReadOnly) : nullptr;
}

bool TDeviceForm::HasFormCreator(TDeviceType AType) { return DeviceForms().Find(AType) != nullptr; }

std::vector<TDeviceType> TDeviceForm::RegisteredTypes() { return DeviceForms().Types(); }

// Order matters: the edited device must exist before the frames, which are built on *FDevice, and
// OK is disabled last, after the frames are made.
void TDeviceForm::Init(TDeviceType AType, bool AReadOnly) {
  FEnableClose = true;
  FReadOnly = false;
  CreateEditedDevice(AType);
  CreateChannelsFrame(AReadOnly);
  CreateMQTTFrame(AReadOnly);
  SetReadOnly(AReadOnly);
}

void TDeviceForm::SetReadOnly(bool AReadOnly) {
  FReadOnly = AReadOnly;
  OkButton->setEnabled(!AReadOnly);
}

// OK passes only with an edited device, a valid name, and no enabled field holding a refused
// number; RevealRefusedNumber also brings such a field forward and focuses it.
bool TDeviceForm::ApplySettings() { return FDevice && IsValidName(FDevice->Name()) && !RevealRefusedNumber(*this); }

// Makes a new device of AType through TConfiguration and titles the window with ACaption.
void TDeviceForm::MakeEditedDevice(TDeviceType AType, const char* ACaption) {
  FDevice = TConfiguration::CreateDevice(AType);
  setWindowTitle(QString::fromUtf8(ACaption));
}

// Makes nothing and returns null when the form gives no parent, no maker is registered, or there
// is no device; a made frame is shown explicitly.
QWidget* TDeviceForm::CreateChannelsFrame(bool AReadOnly) {
  QWidget* parent = GetChannelsParent();
  const auto& make = EditorFrameMakers().Channels;
  if (!parent || !make || !FDevice) return nullptr;
  QWidget* frame = make(parent, *FDevice, AReadOnly);
  if (frame) frame->show();
  return frame;
}

QWidget* TDeviceForm::CreateMQTTFrame(bool AReadOnly) {
  QWidget* parent = GetMQTTParent();
  const auto& make = EditorFrameMakers().DeviceMQTT;
  if (!parent || !make || !FDevice) return nullptr;
  QWidget* frame = make(parent, *FDevice, AReadOnly);
  if (frame) frame->show();
  return frame;
}

// The rule only marks the field; the name is written to the device either way, and ApplySettings
// checks it again on OK.
void TDeviceForm::DeviceNameEditChanged(QLineEdit& AEdit) {
  ApplyNameRule(AEdit, INVALID_NAME_TEXT);
  if (FDevice) FDevice->SetName(AEdit.text().toStdString());
}

// ---------------------------------------------------------------- tag editors

TTagForm::TTagForm(QWidget* AOwner) : TEditorBase(AOwner) {
  setWindowTitle(QString::fromUtf8(TAG_SETTINGS_CAPTION));
}

// The frames hold the edited tag: they go before it does.
TTagForm::~TTagForm() {
  delete FScaleSettingsForm.data();
  delete FMQTTSettingsForm.data();
}

void TTagForm::AddFormCreator(TDeviceType AType, TCreateFormFunc AFactory) {
  TagForms().Add(AType, std::move(AFactory), "Редактор тега");
}

std::unique_ptr<TTagForm> TTagForm::CreateTagForm(QWidget* AOwner, TDevice* ADevice, TTag* ATag, bool AReadOnly,
                                                  std::string& AError) {
  AError.clear();
  // Without a device there is no kind to look up, so the error names an empty kind.
  const TCreateFormFunc* factory = ADevice ? TagForms().Find(ADevice->DeviceType()) : nullptr;
  if (!factory) {
    AError = fmt::format(UNKNOWN_DEVICE_TYPE_TEXT, ADevice ? ADevice->DeviceTypeString() : std::string());
    return nullptr;
  }
  return (*factory)(AOwner, ADevice, ATag, AReadOnly);
}

bool TTagForm::HasFormCreator(TDeviceType AType) { return TagForms().Find(AType) != nullptr; }

std::vector<TDeviceType> TTagForm::RegisteredTypes() { return TagForms().Types(); }

// CreateEditedTag runs before the frames, which are built on *FTag; each frame is made only when
// the form gives its parent and a maker is registered.
void TTagForm::Init(TDevice* ADevice, bool ANewTag, bool AReadOnly) {
  FEnableClose = true;
  FReadOnly = false;
  setWindowTitle(QString::fromUtf8(TAG_SETTINGS_CAPTION));
  FNewTag = ANewTag;
  FDevice = ADevice;
  CreateEditedTag();
  // The scaling frame first, then the MQTT frame; both hold the edited tag itself.
  const TEditorFrameMakers& makers = EditorFrameMakers();
  if (QWidget* parent = GetScaleParent(); parent && makers.Scale && FTag)
    FScaleSettingsForm = makers.Scale(parent, *FTag, AReadOnly);
  if (QWidget* parent = GetMQTTParent(); parent && makers.TagMQTT && FTag)
    FMQTTSettingsForm = makers.TagMQTT(parent, FDevice, *FTag, FNewTag, AReadOnly);
  SetReadOnly(AReadOnly);
}

void TTagForm::SetReadOnly(bool AReadOnly) {
  FReadOnly = AReadOnly;
  OkButton->setEnabled(!AReadOnly);
}

bool TTagForm::ApplySettings() { return FTag && IsValidName(FTag->Name()) && !RevealRefusedNumber(*this); }

// Returns the rule's result, and the tag's name is written even when invalid.
bool TTagForm::TagNameEditChanged(QLineEdit& AEdit) {
  const bool valid = ApplyNameRule(AEdit, INVALID_TAG_NAME_TEXT);
  if (FTag) FTag->SetName(AEdit.text().toStdString());
  return valid;
}

// Runs a tag editor until OK gives a unique full name or the user cancels. A null ATag means a new
// tag, handed back through ANewTag.
bool TTagForm::ShowTagForm(QWidget* AOwner, TDevice* ADevice, TGroup* AGroup, TTag* ATag, bool AReadOnly,
                           std::unique_ptr<TTag>* ANewTag) {
  std::string error;
  std::unique_ptr<TTagForm> form = CreateTagForm(AOwner, ADevice, ATag, AReadOnly, error);
  if (!form) {
    if (!error.empty())
      UiServices().Prompts->Ask(TAG_SETTINGS_CAPTION, TPromptKind::pkError, error, TPromptButtons::pbOk);
    return false;
  }
  TTag& edited = form->Tag();
  // The form's tag starts as a copy of ATag, so the original changes only after an accepted,
  // unique OK.
  if (ATag) edited.Assign(*ATag);
  edited.SetGroup(AGroup);
  edited.SetOwner(ADevice);
  int result = QDialog::Rejected;
  for (;;) {
    result = ExecRegistered(*form);
    if (result != QDialog::Accepted) break;
    const std::string group = AGroup ? AGroup->FullName() : std::string();
    // Example: device "D", group "G", tag "T" gives "D.G.T"; without a group the name is "D.T".
    const std::string name = ADevice->FullName() + "." + (group.empty() ? "" : group + ".") + edited.Name();
    TTag* found = ADevice->Tags().FindTagByFullName(name);
    // A match with ATag itself is no clash; any other match shows the error and runs the dialog
    // again.
    if (!found || found == ATag) break;
    UiServices().Prompts->Ask(TAG_SETTINGS_CAPTION, TPromptKind::pkError,
                              "Тег с именем " + name + " уже существует!", TPromptButtons::pbOk);
  }
  // Nothing is written while AppState reports running, even after OK.
  if (result != QDialog::Accepted || AppState().Running()) return false;
  if (!ATag) {
    // The device creates the new tag, which is filled from the edited copy and handed to the
    // caller through ANewTag.
    std::unique_ptr<TTag> created = ADevice->CreateTag();
    created->Assign(edited);
    created->SetGroup(AGroup);
    created->SetOwner(ADevice);
    if (ANewTag) *ANewTag = std::move(created);
    return true;
  }
  // The tag keeps its own place: group and owner are the given ones.
  ATag->Assign(edited);
  ATag->SetGroup(AGroup);
  return true;
}

// ---------------------------------------------------------------- group editors

TGroupEditForm::TGroupEditForm(QWidget* AOwner, TGroup& AGroup)
    : TModalForm(AOwner), FGroup(AGroup.CloneSelf()), FSourceGroup(&AGroup) {
  // The form edits the clone made by CloneSelf; the source group changes only in OKButtonClick.
  setObjectName("GroupEditForm");
  setWindowTitle(QString::fromUtf8("Настройки группы"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QString::fromUtf8("Введите название группы"), this);
  GroupNameEdit = new QLineEdit(this);
  GroupNameEdit->setObjectName("GroupNameEdit");
  label->setBuddy(GroupNameEdit);
  layout->addWidget(label);
  layout->addWidget(GroupNameEdit);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  OKButton = new QPushButton(QString::fromUtf8("OK"), this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  CancelButton = new QPushButton(QString::fromUtf8("Отмена"), this);
  CancelButton->setObjectName("CancelButton");
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  layout->addLayout(buttons);
  resize(320, 110);
  connect(GroupNameEdit, &QLineEdit::textChanged, this, [this] { NameChanged(); });
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  // Cancel leaves the clone unused, so the source group keeps its settings.
  connect(CancelButton, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

TGroupEditForm::~TGroupEditForm() = default;

void TGroupEditForm::showEvent(QShowEvent* AEvent) {
  // The edit is filled on every show; setText emits textChanged, so NameChanged runs and the field
  // is checked at once.
  GroupNameEdit->setText(QString::fromStdString(FGroup->Name()));
  TModalForm::showEvent(AEvent);
}

void TGroupEditForm::NameChanged() {
  // An invalid name is not taken: the clone keeps its last valid one.
  if (ApplyNameRule(*GroupNameEdit, INVALID_NAME_TEXT)) FGroup->SetName(GroupNameEdit->text().toStdString());
}

// Copies the clone, carrying its last valid name, into the source group.
void TGroupEditForm::OKButtonClick() {
  FSourceGroup->Assign(*FGroup);
  done(QDialog::Accepted);
}

void TGroupEditForm::AddFormCreator(TDeviceType AType, TCreateGroupFormFunc AFactory) {
  GroupForms().Add(AType, std::move(AFactory), "Редактор группы");
}

bool TGroupEditForm::HasFormCreator(TDeviceType AType) { return GroupForms().Find(AType) != nullptr; }

std::vector<TDeviceType> TGroupEditForm::RegisteredTypes() { return GroupForms().Types(); }

// Picks the kind's own group editor, then the dtNone one, then a plain TGroupEditForm when neither
// is registered; a null group opens nothing.
bool TGroupEditForm::ShowGroupForm(QWidget* AOwner, TDevice* ADevice, TGroup* AGroup, bool AReadOnly) {
  if (!AGroup) return false;
  const TCreateGroupFormFunc* factory = ADevice ? GroupForms().Find(ADevice->DeviceType()) : nullptr;
  if (!factory) factory = GroupForms().Find(dtNone);
  std::unique_ptr<QDialog> form = factory ? (*factory)(AOwner, ADevice, AGroup, AReadOnly)
                                          : std::make_unique<TGroupEditForm>(AOwner, *AGroup);
  return ExecRegistered(*form) == QDialog::Accepted;
}

// ---------------------------------------------------------------- registration

void RegisterEditorForms() {
  // A second call returns at once, so Add never throws for a kind this function has already
  // registered.
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The plain group editor serves every kind without its own.
  TGroupEditForm::AddFormCreator(dtNone, [](QWidget* AOwner, TDevice*, TGroup* AGroup, bool) {
    return std::make_unique<TGroupEditForm>(AOwner, *AGroup);
  });
  // The device and tag editors of the kinds register here as their units come.
  // The frames the editor bases embed.
  RegisterEditorFrames();
  // Modbus (and the SPT940 polled over Modbus).
  RegisterModbusDeviceForm();
  RegisterModbusTagForm();
  // The MQTT device.
  TDeviceForm::AddFormCreator(dtMQTT, NewDeviceForm<TMQTTDeviceForm>);
  TTagForm::AddFormCreator(dtMQTT, NewTagForm<TMQTTTagForm>);
  // Prostar PR6100; the simple tag editor of the fixed-tag kinds.
  RegisterPR100DeviceForm();
  RegisterProstarTagForm();
  RegisterSimpleTagForm();
  // SPbus flow computers, the SNMP agent, the Omni flow computer.
  RegisterSpBusDeviceForm();
  RegisterSpParamTagForm();
  RegisterSNMPDeviceForm();
  RegisterSNMPTagForm();
  RegisterOmniDeviceForm();
  RegisterOmniTagForm();
  // The OPC DA and OPC UA client kinds: device, tag and group editors.
  RegisterOPCClientEditors();
  // The I/O modules (DCON, IVTM-7M), the VSE, the service-control and simulation devices.
  RegisterDconDeviceForms();
  RegisterVSEDeviceForm();
  RegisterServiceDeviceForm();
  RegisterSimulationDeviceForm();
  RegisterSimulationTagEditForm();
  // The SEM-3 summator: its device editor and the tag factory that asks for the tag's kind.
  RegisterUPIDeviceForm();
  RegisterUPITagForms();
  // The ABAK+ flow computer.
  RegisterAbakDeviceForm();
  RegisterAbakTagForm();
  // The device editors of the catalogue kinds (meters, heat and flow computers, the host).
  RegisterCatalogueDeviceForms();
  // The catalogue tag editors (meters, VKT-7, CE303, RT-2010, Gran, host information, SuperFlo).
  RegisterCatalogueTagForms();
  // The parameter-list kinds (Pulsar, OWEN, Televac, cryopump, Betar): one device editor, six tag editors.
  RegisterParamListDeviceForm();
  RegisterParamListTagForms();
}

// Returns the factory that was registered before, which can be passed back to restore the
// registry.
TDeviceForm::TCreateFormFunc SwapDeviceFormCreator(TDeviceType AType, TDeviceForm::TCreateFormFunc AFactory) {
  return DeviceForms().Swap(AType, std::move(AFactory));
}

TTagForm::TCreateFormFunc SwapTagFormCreator(TDeviceType AType, TTagForm::TCreateFormFunc AFactory) {
  return TagForms().Swap(AType, std::move(AFactory));
}

TCreateGroupFormFunc SwapGroupFormCreator(TDeviceType AType, TCreateGroupFormFunc AFactory) {
  return GroupForms().Swap(AType, std::move(AFactory));
}

}  // namespace zorvu::gui
