// The catalogue tag editors: the options table walked row by row, a new tag bound to the
// parameter it is shown with, an opened tag left as it is (a parameter the catalogue lost
// marked, not replaced) or, for a kind that binds on opening, bound again (a lost parameter
// replaced by the first), a chosen parameter's binding, access and description, the period
// rule and its refused numbers, the host information boxes, the private tag kept out of the
// device's parameter lists, and OK and Cancel through the window's tag command.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include "EditingFixture.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "drivers/equipment/sysinfo/SysInfoDevice.h"
#include "drivers/flow/vkt7/VKT7Device.h"
#include "drivers/meters/ElectricCounter.h"
#include "drivers/meters/mercury200/Mercury200Device.h"
#include "drivers/meters2/iec61107/Iec61107Device.h"
#include "gui/editors/CatalogueTagForms.h"
#include "gui/editors/SysInfoTagForm.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "model/DeviceTypes.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "tests/unit/platform/HostFixture.h"
#include "Rt2010Sim.h"
#include "SimPeer.h"
#include "Vkt7Sim.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

std::unique_ptr<TParamTagEditorBase> OpenEditor(TDevice& ADevice, TTag* ATag, bool AReadOnly = false) {
  std::string error;
  std::unique_ptr<TTagForm> form = TTagForm::CreateTagForm(nullptr, &ADevice, ATag, AReadOnly, error);
  auto* editor = dynamic_cast<TParamTagEditorBase*>(form.get());
  if (!editor) return nullptr;
  form.release();
  if (ATag) editor->Tag().Assign(*ATag);
  editor->show();
  return std::unique_ptr<TParamTagEditorBase>(editor);
}

TDeviceType FirstKind(const std::string& AClass) { return CatalogueTagEditor(AClass).Kinds.front(); }

std::unique_ptr<IParamCatalogueView> ViewOf(const std::string& AClass, const TDevice& ADevice) {
  return CatalogueTagEditor(AClass).Options.MakeView(&ADevice);
}

// The first parameter of the catalogue, in list order, that the test asks for.
std::optional<TParamInfo> FindWhere(const IParamCatalogueView& AView,
                                    const std::function<bool(const TParamInfo&)>& AWanted, int ASkip = 0) {
  for (const std::string& group : AView.Groups())
    for (const TParamItem& item : AView.Params(group))
      if (std::optional<TParamInfo> param = AView.FindParam(item.FullName); param && AWanted(*param) && ASkip-- <= 0)
        return param;
  return std::nullopt;
}

// A tag of the editor's class bound to that parameter, with its own name, description and access.
std::unique_ptr<TTag> BoundTag(const std::string& AClass, const IParamCatalogueView& AView,
                               const std::string& AFullName, TTagAccessType AAccess = atRead) {
  std::unique_ptr<TTag> tag = CatalogueTagEditor(AClass).Options.MakeTag();
  if (!AFullName.empty()) AView.BindParam(*tag, AFullName, true);
  tag->SetName("Mine");
  tag->SetDescription("своё");
  tag->SetAccessType(AAccess);
  return tag;
}

QStringList Items(const QComboBox& ABox) {
  QStringList items;
  for (int i = 0; i < ABox.count(); ++i) items << ABox.itemText(i);
  return items;
}

// A saved configuration without its enciphered passwords, which differ at every save.
std::string WithoutPasswords(const std::string& ASaved) {
  return QString::fromStdString(ASaved).remove(QRegularExpression("(passw\\w*|psw)=\"[^\"]*\"")).toStdString();
}

// Names a parameter without looking it up, as a stored file does.
void SetBoundName(TTag& ATag, const std::string& AFullName) {
  if (auto* tag = dynamic_cast<TMercuryTag*>(&ATag)) tag->SetIntName(AFullName);
  if (auto* tag = dynamic_cast<TMerc200Tag*>(&ATag)) tag->SetIntName(AFullName);
  if (auto* tag = dynamic_cast<TVKT7Tag*>(&ATag)) tag->SetInternalName(AFullName);
  if (auto* tag = dynamic_cast<TIEC61107Tag*>(&ATag)) tag->SetParamName(AFullName);
  if (auto* tag = dynamic_cast<TParamTag*>(&ATag)) tag->SetInternalName(AFullName);
}

void AddClassColumn() {
  QTest::addColumn<QString>("editor");
  for (const TCatalogueTagEditorRow& row : CatalogueTagEditors()) QTest::newRow(row.ClassName) << row.ClassName;
}

// The host information editor reads a fixture computer; the registry's host is put back after.
struct THostScope {
  THostScope() : Saved(AdapterRegistry().Host()) { AdapterRegistry().SetHost(std::make_shared<THostInfo>(Host.Roots())); }
  ~THostScope() { AdapterRegistry().SetHost(Saved); }
  testing::THostFixture Host;
  std::shared_ptr<const THostInfo> Saved;
};

}  // namespace

class TCatalogueTagFormsTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row of the table: its kinds get its editor, the controls its options name, and a new
  // tag opens bound to the first parameter shown, with that parameter's name and description.
  void OptionsTable_data() { AddClassColumn(); }
  void OptionsTable() {
    QFETCH(QString, editor);
    TGuiRuntime runtime;
    THostScope host;
    const TCatalogueTagEditorRow& row = CatalogueTagEditor(editor.toStdString());
    const TParamTagEditorOptions& options = row.Options;
    for (TDeviceType kind : row.Kinds) {
      std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(kind);
      auto form = OpenEditor(*device, nullptr);
      QVERIFY2(form, qPrintable(QString::number(kind)));
      QCOMPARE(form->objectName(), QString(options.FormName));
      QCOMPARE(&form->Options(), &options);
    }
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(row.Kinds.front());
    auto form = OpenEditor(*device, nullptr);
    QCOMPARE(form->windowTitle(), QString("Настройки тега"));
    QCOMPARE(form->GroupsBox->objectName(), QString(options.GroupsBoxName));
    QVERIFY(form->findChild<QLabel*>(options.GroupsLabelName));
    QCOMPARE(form->AccessBox != nullptr, options.Access != TAccessSource::None);
    QCOMPARE(form->ResPeriodEdit != nullptr, options.ReservePeriod);
    QCOMPARE(form->ScaleSheet != nullptr, options.ScalePage);
    QCOMPARE(form->ScaleSettingsForm() != nullptr, options.ScalePage);
    QVERIFY(form->MQTTSettingsForm());
    QCOMPARE(form->PageControl->tabText(form->PageControl->count() - 1), QString("MQTT"));
    // The list: the catalogue's order, or sorted by name with case ignored.
    auto view = options.MakeView(device.get());
    QVERIFY(view && !view->Groups().empty());
    QCOMPARE(form->GroupsBox->currentIndex(), 0);
    QStringList expected;
    for (const TParamItem& item : view->Params(view->Groups().front())) expected << QString::fromStdString(item.Name);
    if (options.Alphabetical)
      std::stable_sort(expected.begin(), expected.end(),
                       [](const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
    QCOMPARE(Items(*form->ParamsBox), expected);
    // Bound to the parameter shown.
    QCOMPARE(form->ParamsBox->currentIndex(), 0);
    const std::string shown = form->ParamsBox->currentData().toString().toStdString();
    QCOMPARE(view->BoundName(form->Tag()), shown);
    const std::optional<TParamInfo> param = view->FindParam(shown);
    QVERIFY(param);
    QCOMPARE(form->Tag().Name(), param->Name);
    QCOMPARE(form->Tag().Description(), param->Description);
    QCOMPARE(form->TagNameEdit->text(), QString::fromStdString(param->Name));
    QCOMPARE(form->ParamsBox->property(CHECK_ERROR_PROPERTY).toString(), QString());
  }

  // Opening an existing tag changes nothing in it: a parameter of the last group is selected
  // without binding again; one the catalogue lacks leaves the list unselected and marked, and
  // the tag as it was until the user picks. A kind that binds on opening (RT-2010) binds it
  // again: the name stays, the access and type are the parameter's; a lost parameter gives way
  // to the first one, whose description the tag takes.
  void OpenedTagIsLeftAsItIs_data() {
    QTest::addColumn<QString>("editor");
    QTest::addColumn<bool>("missing");
    for (const TCatalogueTagEditorRow& row : CatalogueTagEditors()) {
      QTest::newRow((std::string(row.ClassName) + " found").c_str()) << row.ClassName << false;
      QTest::newRow((std::string(row.ClassName) + " missing").c_str()) << row.ClassName << true;
    }
  }
  void OpenedTagIsLeftAsItIs() {
    QFETCH(QString, editor);
    QFETCH(bool, missing);
    TGuiRuntime runtime;
    THostScope host;
    const std::string name = editor.toStdString();
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(FirstKind(name));
    auto view = ViewOf(name, *device);
    const std::string lastGroup = view->Groups().back();
    const std::string fullName = view->Params(lastGroup).back().FullName;
    std::unique_ptr<TTag> tag = BoundTag(name, *view, fullName, atWrite);
    tag->SetvType(varInteger);
    const std::string stored = missing ? std::string("Нет такой группы.Нет такого") : fullName;
    // Stored by an older catalogue: the name is no longer there.
    if (missing) SetBoundName(*tag, stored);
    auto form = OpenEditor(*device, tag.get());
    TTag& edited = form->Tag();
    if (form->BindsOnOpen()) {
      const std::string first = view->Params(view->Groups().front()).front().FullName;
      const std::optional<TParamInfo> param = view->FindParam(missing ? first : fullName);
      QVERIFY(param);
      std::unique_ptr<TTag> fresh = CatalogueTagEditor(name).Options.MakeTag();
      QVERIFY(view->BindParam(*fresh, param->FullName, false));
      QCOMPARE(view->BoundName(edited), param->FullName);
      QCOMPARE(edited.Name(), std::string("Mine"));
      QCOMPARE(edited.Description(), missing ? param->Description : std::string("своё"));
      QCOMPARE(int(edited.GetvType()), int(fresh->GetvType()));
      const int allowed = AllowedAccess(CatalogueTagEditor(name).Options.Access, *param);
      QCOMPARE(int(edited.AccessType()), allowed);
      QCOMPARE(form->AccessBox->currentIndex(), allowed);
      QCOMPARE(form->ParamsBox->currentData().toString(), QString::fromStdString(param->FullName));
      QCOMPARE(form->GroupsBox->currentText(), QString::fromStdString(param->Group));
      QVERIFY(form->ParamsBox->property(CHECK_ERROR_PROPERTY).toString().isEmpty());
      QCOMPARE(form->TagNameEdit->text(), QString("Mine"));
      QCOMPARE(form->DescrMemo->toPlainText(), QString::fromStdString(edited.Description()));
      // Shown again (the window restored), what the user chose meanwhile stays.
      form->AccessBox->setCurrentIndex(atRead);
      form->hide();
      form->show();
      QCOMPARE(edited.AccessType(), atRead);
      QCOMPARE(form->AccessBox->currentIndex(), int(atRead));
      return;
    }
    auto unchanged = [&] {
      QCOMPARE(edited.Name(), std::string("Mine"));
      QCOMPARE(edited.Description(), std::string("своё"));
      QCOMPARE(edited.AccessType(), atWrite);
      QCOMPARE(int(edited.GetvType()), int(varInteger));
      QCOMPARE(view->BoundName(edited), stored);
      QCOMPARE(form->TagNameEdit->text(), QString("Mine"));
      QCOMPARE(form->DescrMemo->toPlainText(), QString("своё"));
      if (form->AccessBox) QCOMPARE(form->AccessBox->currentIndex(), int(atWrite));
    };
    unchanged();
    if (!missing) {
      QCOMPARE(form->GroupsBox->currentText(), QString::fromStdString(lastGroup));
      QCOMPARE(form->ParamsBox->currentData().toString(), QString::fromStdString(fullName));
      QVERIFY(form->ParamsBox->property(CHECK_ERROR_PROPERTY).toString().isEmpty());
      return;
    }
    const QString hint = QString("Параметр \"%1\" отсутствует в каталоге").arg(QString::fromStdString(stored));
    QCOMPARE(form->ParamsBox->currentIndex(), -1);
    QCOMPARE(form->ParamsBox->property(CHECK_ERROR_PROPERTY).toString(), hint);
    QCOMPARE(form->ParamsBox->toolTip(), hint);
    QVERIFY(form->ParamsBox->styleSheet().contains("red"));
    QCOMPARE(form->GroupsBox->currentIndex(), 0);
    // Read-only the same.
    auto readOnly = OpenEditor(*device, tag.get(), true);
    QCOMPARE(readOnly->ParamsBox->currentIndex(), -1);
    QCOMPARE(view->BoundName(readOnly->Tag()), stored);
    // The user picks: the mark goes, the tag is bound, an existing tag keeps its name.
    form->ParamsBox->setCurrentIndex(0);
    const std::string picked = form->ParamsBox->currentData().toString().toStdString();
    QCOMPARE(view->BoundName(edited), picked);
    QVERIFY(form->ParamsBox->property(CHECK_ERROR_PROPERTY).toString().isEmpty());
    QCOMPARE(edited.Name(), std::string("Mine"));
  }

  // Choosing another parameter: the binding follows it at once; an existing tag keeps its name
  // and (but for the Mercury 200, whose description follows the row) its description; a new
  // tag takes both. A change of group binds the group's first parameter.
  void ChosenParameter_data() {
    QTest::addColumn<QString>("editor");
    QTest::addColumn<bool>("newTag");
    for (const TCatalogueTagEditorRow& row : CatalogueTagEditors()) {
      QTest::newRow((std::string(row.ClassName) + " existing").c_str()) << row.ClassName << false;
      QTest::newRow((std::string(row.ClassName) + " new").c_str()) << row.ClassName << true;
    }
  }
  void ChosenParameter() {
    QFETCH(QString, editor);
    QFETCH(bool, newTag);
    TGuiRuntime runtime;
    THostScope host;
    const std::string name = editor.toStdString();
    const TParamTagEditorOptions& options = CatalogueTagEditor(name).Options;
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(FirstKind(name));
    auto view = ViewOf(name, *device);
    const std::vector<std::string> groups = view->Groups();
    std::unique_ptr<TTag> tag = BoundTag(name, *view, view->Params(groups.front()).front().FullName, atFull);
    auto form = OpenEditor(*device, newTag ? nullptr : tag.get());
    TTag& edited = form->Tag();
    const int last = form->ParamsBox->count() - 1;
    QVERIFY(last >= 0);
    form->ParamsBox->setCurrentIndex(last);
    const std::optional<TParamInfo> chosen = form->ShownParam();
    QVERIFY(chosen);
    QCOMPARE(view->BoundName(edited), chosen->FullName);
    QCOMPARE(form->ParamsBox->toolTip(), form->ParamsBox->currentText());
    const std::string expectedName = newTag ? chosen->Name : "Mine";
    const std::string expectedDescription =
        newTag || options.DescriptionFollowsRow ? chosen->Description : std::string("своё");
    QCOMPARE(edited.Name(), expectedName);
    QCOMPARE(edited.Description(), expectedDescription);
    QCOMPARE(form->TagNameEdit->text(), QString::fromStdString(expectedName));
    QCOMPARE(form->DescrMemo->toPlainText(), QString::fromStdString(expectedDescription));
    if (options.PollOnceFromParam) QCOMPARE(form->PollOnceCheckBox->isChecked(), edited.PollOnce());
    // Type and access as the driver's own binding gives them.
    std::unique_ptr<TTag> fresh = options.MakeTag();
    QVERIFY(view->BindParam(*fresh, chosen->FullName, true));
    QCOMPARE(edited.GetvType(), fresh->GetvType());
    if (options.Access == TAccessSource::None) QCOMPARE(edited.AccessType(), fresh->AccessType());
    if (groups.size() < 2) return;
    form->GroupsBox->setCurrentIndex(1);
    QCOMPARE(form->GroupsBox->toolTip(), QString::fromStdString(groups[1]));
    QCOMPARE(form->ParamsBox->currentIndex(), 0);
    QCOMPARE(view->BoundName(edited), view->Params(groups[1]).front().FullName);
  }

  // The access list: what a parameter allows, by each kind's source; an opened tag shows its
  // stored access (a kind that binds on opening: what its parameter allows), enabled as its
  // parameter allows; a read-only editor never enables it.
  void AccessList_data() {
    QTest::addColumn<QString>("editor");
    QTest::addColumn<int>("allowed");   // the parameter chosen allows this
    QTest::addColumn<int>("stored");    // the opened tag's access
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("VKT-7 read-only parameter, stored full") << "TVKT7TagForm" << int(atRead) << int(atFull) << false;
    QTest::newRow("VKT-7 read-only editor") << "TVKT7TagForm" << int(atRead) << int(atRead) << true;
    QTest::newRow("Mercury 200 write-only row") << "TMercury200TagForm" << int(atWrite) << int(atWrite) << false;
    QTest::newRow("Mercury 200 full row narrowed") << "TMercury200TagForm" << int(atFull) << int(atRead) << false;
    QTest::newRow("Mercury 200 read row") << "TMercury200TagForm" << int(atRead) << int(atRead) << false;
    QTest::newRow("RT-2010 read block only") << "TRT2010TagForm" << int(atRead) << int(atRead) << false;
    QTest::newRow("RT-2010 read and write, stored narrowed") << "TRT2010TagForm" << int(atFull) << int(atRead)
                                                             << false;
    QTest::newRow("RT-2010 read and write, read-only editor") << "TRT2010TagForm" << int(atFull) << int(atWrite) << true;
  }
  void AccessList() {
    QFETCH(QString, editor);
    QFETCH(int, allowed);
    QFETCH(int, stored);
    QFETCH(bool, readOnly);
    TGuiRuntime runtime;
    const std::string name = editor.toStdString();
    const TParamTagEditorOptions& options = CatalogueTagEditor(name).Options;
    const auto wanted = [&](const TParamInfo& AParam) { return AllowedAccess(options.Access, AParam) == allowed; };
    // The first of the editor's kinds whose catalogue has such a parameter.
    std::unique_ptr<TDevice> device;
    std::unique_ptr<IParamCatalogueView> view;
    std::optional<TParamInfo> param;
    for (TDeviceType kind : CatalogueTagEditor(name).Kinds) {
      device = TConfiguration::CreateDevice(kind);
      view = ViewOf(name, *device);
      if ((param = FindWhere(*view, wanted))) break;
    }
    QVERIFY(param);
    std::optional<TParamInfo> other = FindWhere(*view, [&](const TParamInfo& AParam) { return !wanted(AParam); });
    if (!other) other = FindWhere(*view, wanted, 1);
    // Opened: the stored access, never widened; bound again on opening, the parameter's.
    std::unique_ptr<TTag> tag = BoundTag(name, *view, param->FullName, static_cast<TTagAccessType>(stored));
    auto form = OpenEditor(*device, tag.get(), readOnly);
    QVERIFY(form->AccessBox);
    const int opened = form->BindsOnOpen() ? allowed : stored;
    QCOMPARE(form->AccessBox->currentIndex(), opened);
    QCOMPARE(int(form->Tag().AccessType()), opened);
    QCOMPARE(form->AccessBox->isEnabled(), allowed == atFull && !readOnly);
    if (readOnly) return;
    // Chosen (after another kind of parameter, where the catalogue has one): what the parameter
    // allows; a full one may be narrowed by the user.
    auto choose = [&](const TParamInfo& AParam) {
      form->GroupsBox->setCurrentText(QString::fromStdString(AParam.Group));
      form->ParamsBox->setCurrentIndex(form->ParamsBox->findData(QString::fromStdString(AParam.FullName)));
    };
    if (other) choose(*other);
    choose(*param);
    QCOMPARE(form->AccessBox->currentIndex(), allowed);
    QCOMPARE(int(form->Tag().AccessType()), allowed);
    QCOMPARE(form->AccessBox->isEnabled(), allowed == atFull);
    if (allowed != atFull) return;
    form->AccessBox->setCurrentIndex(atWrite);
    QCOMPARE(form->Tag().AccessType(), atWrite);
  }

  // "Однократный опрос" disables the period edits, unticked they come back unless read-only;
  // a period that is no number, negative or past 32 bits is refused with its hint.
  void PeriodsAndPollOnce_data() {
    QTest::addColumn<QString>("editor");
    QTest::addColumn<bool>("readOnly");
    for (const TCatalogueTagEditorRow& row : CatalogueTagEditors()) {
      QTest::newRow((std::string(row.ClassName) + " editable").c_str()) << row.ClassName << false;
      QTest::newRow((std::string(row.ClassName) + " read-only").c_str()) << row.ClassName << true;
    }
  }
  void PeriodsAndPollOnce() {
    QFETCH(QString, editor);
    QFETCH(bool, readOnly);
    TGuiRuntime runtime;
    THostScope host;
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(FirstKind(editor.toStdString()));
    auto form = OpenEditor(*device, nullptr, readOnly);
    form->PollOnceCheckBox->setChecked(false);
    QCOMPARE(form->PeriodEdit->isEnabled(), !readOnly);
    form->PollOnceCheckBox->setChecked(true);
    QVERIFY(!form->PeriodEdit->isEnabled());
    if (form->ResPeriodEdit) QVERIFY(!form->ResPeriodEdit->isEnabled());
    form->PollOnceCheckBox->setChecked(false);
    QCOMPARE(form->PeriodEdit->isEnabled(), !readOnly);
    if (form->ResPeriodEdit) QCOMPARE(form->ResPeriodEdit->isEnabled(), !readOnly);
    QCOMPARE(form->TagNameEdit->isEnabled(), !readOnly);
    QCOMPARE(form->GroupsBox->isEnabled(), !readOnly);
    QCOMPARE(form->OkButton->isEnabled(), !readOnly);
    if (readOnly) return;
    QCOMPARE(form->Tag().PollOnce(), false);
    for (QLineEdit* edit : {form->PeriodEdit, form->ResPeriodEdit}) {
      if (!edit) continue;
      const int channel = edit == form->PeriodEdit ? 0 : 1;
      edit->setText("250");
      QCOMPARE(form->Tag().GetPeriod(channel), uint32_t{250});
      for (const char* bad : {"abc", "-1", "4294967296"}) {
        edit->setText(bad);
        QVERIFY2(!edit->property(CHECK_ERROR_PROPERTY).toString().isEmpty(), bad);
        QCOMPARE(form->Tag().GetPeriod(channel), uint32_t{250});
      }
      edit->setText("2147483647");
      QCOMPARE(form->Tag().GetPeriod(channel), uint32_t{2147483647u});
    }
  }

  // The host information boxes on a fixture computer: the first parameter hides them; a drive
  // parameter lists the mount points, a new tag takes the first, typed text is stored; a stored
  // "C" stays as it was; an adapter parameter of a new tag takes the first adapter; the unit box
  // shows "Байт" for a unit never chosen and stores the one chosen.
  void HostInformationBoxes() {
    TGuiRuntime runtime;
    THostScope host;
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(dtSysInfo);
    auto base = OpenEditor(*device, nullptr);
    auto* form = dynamic_cast<TSysInfoTagForm*>(base.get());
    QVERIFY(form);
    QCOMPARE(form->GroupsBox->currentText(), QString("Процессор"));
    QVERIFY(form->DiskBox->isHidden() && form->UnitTypeComboBox->isHidden());
    const std::vector<std::string> mounts{"/", "/media/usb stick", "/mnt/nfs", "/run"};
    QCOMPARE(form->Drives(), mounts);
    auto& tag = form->SysInfoTag();
    form->GroupsBox->setCurrentText("Информация о диске");
    QVERIFY(form->DiskBox->isVisible() && form->DiskBox->isEditable());
    QCOMPARE(form->DiskNameLabel->text(), QString("Диск"));
    QCOMPARE(Items(*form->DiskBox), (QStringList{"/", "/media/usb stick", "/mnt/nfs", "/run"}));
    QCOMPARE(tag.DiskChar(), std::string("/"));
    QCOMPARE(form->DiskBox->currentText(), QString("/"));
    form->ParamsBox->setCurrentIndex(form->ParamsBox->findData("Информация о диске.TotalSpace"));
    QVERIFY(form->UnitTypeComboBox->isVisible());
    form->DiskBox->setEditText("/srv/data");
    QCOMPARE(tag.DiskChar(), std::string("/srv/data"));
    form->GroupsBox->setCurrentText("Информация о сетевом интерфейсе");
    QCOMPARE(form->DiskNameLabel->text(), QString("Сетевой интерфейс"));
    QVERIFY(!form->DiskBox->isEditable());
    QCOMPARE(form->Adapters().empty(), false);
    QCOMPARE(tag.DiskChar(), form->Adapters().front());
    QCOMPARE(form->DiskBox->currentText(), QString::fromStdString(form->Adapters().front()));
    if (form->Adapters().size() > 1) {
      form->DiskBox->setCurrentIndex(1);
      QCOMPARE(tag.DiskChar(), form->Adapters()[1]);
    }
    form->GroupsBox->setCurrentText("ОЗУ");
    form->ParamsBox->setCurrentIndex(form->ParamsBox->findData("ОЗУ.TotalMemory"));
    QVERIFY(form->UnitTypeComboBox->isVisible() && form->DiskBox->isHidden());
    QCOMPARE(form->UnitTypeComboBox->currentText(), QString("Байт"));
    QCOMPARE(tag.ValueUnit(), uint8_t{vuNone});
    form->UnitTypeComboBox->setCurrentText("МБ");
    QCOMPARE(tag.ValueUnit(), uint8_t{vuMByte});

    // A stored drive tag of "C" and a stored adapter the host lost: both kept, the adapter
    // list without selection.
    auto view = ViewOf("TSysInfoTagForm", *device);
    for (const char* param : {"Информация о диске.TotalSpace", "Информация о сетевом интерфейсе.AdapterName"}) {
      std::unique_ptr<TTag> stored = BoundTag("TSysInfoTagForm", *view, param);
      auto& sys = static_cast<TSysInfoTag&>(*stored);
      const bool disk = std::string(param).find("диске") != std::string::npos;
      sys.SetDiskChar(disk ? "C" : "wlan9");
      auto opened = OpenEditor(*device, stored.get());
      auto* sysForm = static_cast<TSysInfoTagForm*>(opened.get());
      QCOMPARE(sysForm->SysInfoTag().DiskChar(), sys.DiskChar());
      if (disk) QCOMPARE(sysForm->DiskBox->currentText(), QString("C"));
      else QCOMPARE(sysForm->DiskBox->currentIndex(), -1);
    }
  }

  // The editor's private tag never joins the device's parameter lists: after editors opened
  // and closed on a loaded VKT-7, every listed tag is one the device owns.
  void PrivateTagStaysOutOfTheDevice() {
    TGuiRuntime runtime;
    runtime.Load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels/><groups/><devices>"
                 "<device type=\"vkt7\" name=\"V\"><groups><group name=\"G\"/></groups><tags>"
                 "<tag name=\"t1_1\" group=\"G\" intname=\"Текущие значения.t1_1\"/></tags></device>"
                 "</devices></root>");
    auto* device = dynamic_cast<TVKT7Device*>(
        runtime.Config().DevicesList().GetDevice(runtime.Config().DevicesList().FindDeviceByFullName("V")));
    QVERIFY(device);
    QCOMPARE(device->Tags().Count(), 1);
    for (TTag* opened : {static_cast<TTag*>(nullptr), device->Tags().GetItem(0)}) {
      auto form = OpenEditor(*device, opened);
      form->GroupsBox->setCurrentIndex(2);
      form->ParamsBox->setCurrentIndex(1);
    }
    int listed = 0;
    for (int i = 0; TVKT7Param* param = device->GetParam(i); ++i)
      for (TVKT7Tag* tag : param->TagsList) {
        ++listed;
        QVERIFY(device->Tags().IndexOf(tag) >= 0);
      }
    QCOMPARE(listed, 1);
  }

  // Through the window's tag command on a loaded configuration: OK writes the chosen binding and
  // period into the configuration's tag and marks it changed; Cancel leaves both as they were.
  void OkWritesCancelKeeps_data() {
    QTest::addColumn<QString>("editor");
    QTest::addColumn<bool>("ok");
    for (const TCatalogueTagEditorRow& row : CatalogueTagEditors()) {
      QTest::newRow((std::string(row.ClassName) + " OK").c_str()) << row.ClassName << true;
      QTest::newRow((std::string(row.ClassName) + " Cancel").c_str()) << row.ClassName << false;
    }
  }
  void OkWritesCancelKeeps() {
    QFETCH(QString, editor);
    QFETCH(bool, ok);
    TGuiRuntime runtime;
    THostScope host;
    const std::string name = editor.toStdString();
    runtime.Load(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels/><groups/><devices>"
                             "<device type=\"") + DeviceTypeKeyword(FirstKind(name)) +
                 "\" name=\"D\"><groups><group name=\"G\"/></groups><tags/></device></devices></root>");
    TDevice* device = runtime.Config().DevicesList().GetDevice(runtime.Config().DevicesList().FindDeviceByFullName("D"));
    QVERIFY(device);
    auto view = ViewOf(name, *device);
    const std::string first = view->Params(view->Groups().front()).front().FullName;
    std::unique_ptr<TTag> added = BoundTag(name, *view, first, atRead);
    TGroup* group = nullptr;
    for (int i = 0; i < device->Groups().Count() && !group; ++i)
      if (device->Groups().GetItem(i)->Name() == "G") group = device->Groups().GetItem(i);
    QVERIFY(group);
    added->SetGroup(group);
    added->SetOwner(device);
    added->SetPeriod(0, 1000);
    TTag* tag = added.get();
    device->AddTag(std::move(added));
    device->UpdateTagsNames();
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TMainForm form;
    form.Initialize();
    form.GoToTag(tag);
    form.RegsView().selectionModel()->select(form.RegsModel().index(0, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY(!form.ConfigChanged());
    std::string chosen;
    runner->Steps = {[&](QDialog& ADialog) {
      auto* params = Child<QComboBox>(ADialog, "ParamsBox");
      params->setCurrentIndex(params->count() - 1);
      chosen = params->currentData().toString().toStdString();
      Child<QLineEdit>(ADialog, "PeriodEdit")->setText("777");
      Child<QPushButton>(ADialog, ok ? "OkButton" : "CancelButton")->click();
    }};
    form.Action("EditTagPopupMenuItem")->trigger();
    QCOMPARE(runner->Runs, 1);
    QVERIFY(chosen != first);
    QCOMPARE(device->Tags().Count(), 1);
    QCOMPARE(device->Tags().GetItem(0), tag);
    QCOMPARE(view->BoundName(*tag), ok ? chosen : first);
    QCOMPARE(tag->GetPeriod(0), ok ? uint32_t{777} : uint32_t{1000});
    QCOMPARE(tag->Name(), std::string("Mine"));
    QCOMPARE(form.ConfigChanged(), ok);
  }

  // The shared configuration file through the window's tag command: every tag of every
  // catalogue kind opens on its own parameter (marked where its model lacks it); neither Cancel nor an untouched OK
  // changes a byte of what the configuration saves.
  void FileTagsOpenUnchanged_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("Cancel") << false;
    QTest::newRow("OK") << true;
  }
  void FileTagsOpenUnchanged() {
    QFETCH(bool, ok);
    TGuiRuntime runtime;
    TConfiguration& config = runtime.Config();
    config.LoadConfig(std::string(ZORVU_SOURCE_DIR) + "/tests/unit/gui/configs/catalogue-editors.cfx");
    const TConfigSaveType type = TConfiguration::GetSaveType("saved.cfx");
    const std::string before = config.SaveData(type);
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TMainForm form;
    form.Initialize();
    int opened = 0;
    for (int d = 0; d < config.DevicesList().Count(); ++d) {
      TDevice* device = config.DevicesList().GetDevice(d);
      const TCatalogueTagEditorRow* row = nullptr;
      for (const TCatalogueTagEditorRow& r : CatalogueTagEditors())
        if (std::find(r.Kinds.begin(), r.Kinds.end(), device->DeviceType()) != r.Kinds.end()) row = &r;
      if (!row) continue;
      auto view = row->Options.MakeView(device);
      for (int t = 0; t < device->Tags().Count(); ++t) {
        TTag* tag = device->Tags().GetItem(t);
        form.GoToTag(tag);
        const int listRow = form.RegsModel().FindTagRow(tag);
        QVERIFY2(listRow >= 0, tag->FullName().c_str());
        form.RegsView().clearSelection();
        form.RegsView().selectionModel()->select(form.RegsModel().index(listRow, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QString shown, mark;
        runner->Steps = {[&](QDialog& ADialog) {
          shown = Child<QComboBox>(ADialog, "ParamsBox")->currentData().toString();
          mark = Child<QComboBox>(ADialog, "ParamsBox")->property(CHECK_ERROR_PROPERTY).toString();
          Child<QPushButton>(ADialog, ok ? "OkButton" : "CancelButton")->click();
        }};
        const int runs = runner->Runs;
        form.Action("EditTagPopupMenuItem")->trigger();
        QCOMPARE(runner->Runs, runs + 1);
        // A tag the file binds to a parameter its model lacks is shown marked, not rebound.
        const std::string bound = view->BoundName(*tag);
        const bool known = view->FindParam(bound).has_value();
        QVERIFY2(shown == (known ? QString::fromStdString(bound) : QString()) && mark.isEmpty() == known,
                 qPrintable(QString::fromStdString(tag->FullName()) + ": " + mark));
        ++opened;
      }
    }
    QVERIFY(opened >= 3 * 27);
    QCOMPARE(form.ConfigChanged(), ok);
    QVERIFY(WithoutPasswords(config.SaveData(type)) == WithoutPasswords(before));
  }

  // Run mode: read-only VKT-7 and RT-2010 tag editors opened and closed while both devices poll
  // their simulators. The editors write nothing, the values keep coming, and afterwards no
  // VKT-7 parameter lists a tag the device does not own.
  void ReadOnlyEditorsWhilePolling() {
    auto meter = std::make_shared<sim::TVkt7Meter>(1);
    auto vkt7Line = sim::TSimPeer::OnTcp(meter);
    auto regulator = std::make_shared<sim::TRt2010Regulator>(1);
    regulator->SetDirectTemperature(215);
    auto rtLine = sim::TSimPeer::OnTcp(regulator);
    QVERIFY(vkt7Line && rtLine);
    auto channel = [](const char* AName, uint16_t APort) {
      return std::string("<channel type=\"ethernet\" name=\"") + AName + "\" host=\"127.0.0.1\" port=\"" +
             std::to_string(APort) + "\" timeout=\"300\" recperiod=\"200\"/>";
    };
    TGuiRuntime runtime;
    runtime.Load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels>" + channel("VKT", vkt7Line->Port()) +
                 channel("RT", rtLine->Port()) +
                 "</channels><mqttbrokers/><opcdaservers/><opcuaservers/><groups/><devices>"
                 "<device type=\"vkt7\" name=\"V\" channel=\"VKT\" id=\"1\" trycount=\"1\" trydelay=\"100\"><groups>"
                 "<group name=\"G\"/></groups><tags><tag name=\"t1_1\" group=\"G\" "
                 "intname=\"Текущие значения.t1_1\" period=\"200\"/><tag name=\"G1_1\" group=\"G\" "
                 "intname=\"Текущие значения.G1_1\" period=\"200\"/></tags></device>"
                 "<device type=\"rt2010\" name=\"R\" channel=\"RT\" id=\"1\" trycount=\"1\" trydelay=\"100\"><groups>"
                 "<group name=\"G\"/></groups><tags><tag name=\"T\" type=\"3\" group=\"G\" access=\"1\" "
                 "period=\"200\" rperiod=\"200\" intname=\"Состояние регулятора №1.Температура прямой воды\"/>"
                 "</tags></device></devices></root>");
    TDevicesList& devices = runtime.Config().DevicesList();
    auto* vkt7 = dynamic_cast<TVKT7Device*>(devices.GetDevice(devices.FindDeviceByFullName("V")));
    TDevice* rt2010 = devices.GetDevice(devices.FindDeviceByFullName("R"));
    QVERIFY(vkt7 && rt2010);
    const TConfigSaveType type = TConfiguration::GetSaveType("saved.cfx");
    const std::string before = WithoutPasswords(runtime.Config().SaveData(type));
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TMainForm form;
    form.Initialize();
    form.show();
    form.Modes().StartCommand();
    QVERIFY(AppState().Running());
    auto good = [](TDevice* ADevice) {
      for (int i = 0; i < ADevice->Tags().Count(); ++i)
        if ((ADevice->Tags().GetItem(i)->GetQuality() & 0xC0) != 0xC0) return false;
      return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(good(vkt7) && good(rt2010), 15000);
    for (TDevice* device : {static_cast<TDevice*>(vkt7), rt2010})
      for (int round = 0; round < 3; ++round)
        for (int t = 0; t < device->Tags().Count(); ++t) {
          TTag* tag = device->Tags().GetItem(t);
          form.GoToTag(tag);
          form.RegsView().clearSelection();
          form.RegsView().selectionModel()->select(form.RegsModel().index(form.RegsModel().FindTagRow(tag), 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
          bool okEnabled = true, accessEnabled = true;
          runner->Steps = {[&](QDialog& ADialog) {
            okEnabled = Child<QPushButton>(ADialog, "OkButton")->isEnabled();
            accessEnabled = Child<QComboBox>(ADialog, "AccessBox")->isEnabled();
            // The boxes are locked for the user; their handlers still must not bind anything.
            Child<QComboBox>(ADialog, "GroupsBox")->setCurrentIndex(1);
            Child<QPushButton>(ADialog, "CancelButton")->click();
          }};
          const int runs = runner->Runs;
          form.EditTag(false);
          QCOMPARE(runner->Runs, runs + 1);
          QVERIFY(!okEnabled && !accessEnabled);
        }
    const size_t vkt7Requests = vkt7Line->RequestCount(), rtRequests = rtLine->RequestCount();
    QVERIFY(vkt7Line->WaitRequests(vkt7Requests + 5));
    QVERIFY(rtLine->WaitRequests(rtRequests + 5));
    QVERIFY(good(vkt7) && good(rt2010));
    for (int i = 0; TVKT7Param* param = vkt7->GetParam(i); ++i)
      for (TVKT7Tag* tag : param->TagsList) QVERIFY(vkt7->Tags().IndexOf(tag) >= 0);
    form.Modes().StopCommand();
    QVERIFY(!AppState().Running());
    QVERIFY(WithoutPasswords(runtime.Config().SaveData(type)) == before);
  }
};

ZORVU_GUI_TEST(TCatalogueTagFormsTest)
#include "CatalogueTagFormsTest.moc"
