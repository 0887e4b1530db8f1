/*
 * Builds the table of parameter-list tag editors and registers each editor's factory for the
 * device kinds it serves. Each row holds an editor class name, its kinds, its options and its
 * factory. Each editor constructor looks up its own options in that table by class name. The table
 * is built once and lives for the whole program, so the base editor can safely keep a reference to
 * its options. The Betar editor hides its group list, and the Pulsar editor adds a correction
 * edit.
 */
#include "gui/editors/ParamListTagForms.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <stdexcept>

#include "drivers/equipment/cryo/CryoDevice.h"
#include "drivers/equipment/owen/OwenDevice.h"
#include "drivers/equipment/televac/TelevacDevice.h"
#include "drivers/flow/betar/BetarDevice.h"
#include "drivers/flow/pulsar/PulsarDevice.h"
#include "drivers/flow/pulsar/PulsarModbusCounter.h"
#include "model/ParamsDevice.h"

namespace zorvu::gui {

namespace {

// Converts one Modbus counter row into the catalogue's parameter description. A read-only row
// allows reading only, and any other row allows full access.
TParamInfo DescribePulsarModbus(const TPulsarModbusParam& ARow) {
  return {.FullName = ARow.FullName, .Name = ARow.Name, .Group = ARow.Group, .Description = ARow.Description,
          .ReadOnly = ARow.ReadOnly, .RowAccess = ARow.ReadOnly ? atRead : atFull};
}

// Returns null when the device is not a Pulsar Modbus counter. The base editor then has no view
// and shows empty group and parameter lists.
std::unique_ptr<IParamCatalogueView> PulsarModbusCatalogueView(const TDevice* ADevice) {
  const auto* device = dynamic_cast<const TPulsarModbusCounter*>(ADevice);
  if (!device) return nullptr;
  return std::make_unique<TParamCatalogueViewOf<TPulsarModbusCounter, TPulsarModbusTag>>(
      *device, &DescribePulsarModbus, &TPulsarModbusTag::InternalName);
}

// Every row enables the reserve period and none has a scale page. The cryopump and Betar rows take
// poll-once from the binding, and Betar alone has no access list.
std::vector<TCatalogueTagEditorRow> MakeParamRows() {
  using A = TAccessSource;
  // FormName, GroupsBoxName, GroupsLabelName, Access, Alphabetical, DescriptionFollowsRow,
  // PollOnceFromParam, ReservePeriod, ScalePage, MakeTag, MakeView
  return {
      {"TModbusPulsarTagForm", {dtPulsarModbusCounter},
       {"ModbusPulsarTagForm", "GroupsBox", "Label1", A::ReadOnlyFlag, false, false, false, true, false,
        MakeTagOf<TPulsarModbusTag>, PulsarModbusCatalogueView},
       NewTagForm<TModbusPulsarTagForm>},
      {"TOwenTagForm", {dtTRM138},
       {"OwenTagForm", "GroupsBox", "Label1", A::ReadOnlyFlag, false, false, false, true, false, MakeTagOf<TOwenTag>,
        ParamsDeviceCatalogueView},
       NewTagForm<TOwenTagForm>},
      {"TEditTelevacTagForm", {dtCC10, dtMX4A},
       {"EditTelevacTagForm", "GroupsBox", "Label1", A::ReadOnlyFlag, false, false, false, true, false,
        MakeTagOf<TTelevacTag>, ParamsDeviceCatalogueView},
       NewTagForm<TEditTelevacTagForm>},
      {"TCryoPumpTagForm", {dtCryoPump},
       {"CryoPumpTagForm", "GroupsComboBox", "GroupNameLabel", A::ReadOnlyFlag, false, false, true, true, false,
        MakeTagOf<TCryoTag>, ParamsDeviceCatalogueView},
       NewTagForm<TCryoPumpTagForm>},
      {"TPulsarTagForm", {dtPulsarV4, dtSANEXT, dtPulsarWC},
       {"PulsarTagForm", "GroupsBox", "Label1", A::ReadOnlyFlag, false, false, false, true, false,
        MakeTagOf<TPulsarTag>, ParamsDeviceCatalogueView},
       NewTagForm<TPulsarTagForm>},
      {"TBetarTagForm", {dtBetarWater},
       {"BetarTagForm", "GroupsBox", "Label1", A::None, false, false, true, true, false, MakeTagOf<TBetarTag>,
        ParamsDeviceCatalogueView},
       NewTagForm<TBetarTagForm>},
  };
}

// Searches the table by class name. A name with no row is a programming error, so it throws and
// the editor is never built without options. The returned reference points into the static table.
const TParamTagEditorOptions& OptionsOf(const char* AClassName) {
  for (const TCatalogueTagEditorRow& row : ParamListTagEditors())
    if (std::string(AClassName) == row.ClassName) return row.Options;
  throw std::logic_error(std::string("no parameter-list tag editor ") + AClassName);
}

// Only single and double count as floats; every other type is shown through its string form.
bool IsFloatType(uint16_t AType) { return AType == varSingle || AType == varDouble; }

}  // namespace

// The static local is built on the first call only, so every editor refers to the same rows for
// the life of the program.
const std::vector<TCatalogueTagEditorRow>& ParamListTagEditors() {
  static const std::vector<TCatalogueTagEditorRow> rows = MakeParamRows();
  return rows;
}

// Each constructor passes the exact class name of its own row; a mismatch throws from OptionsOf.
TModbusPulsarTagForm::TModbusPulsarTagForm(QWidget* AOwner)
    : TParamTagEditorBase(AOwner, OptionsOf("TModbusPulsarTagForm")) {}
TOwenTagForm::TOwenTagForm(QWidget* AOwner) : TParamTagEditorBase(AOwner, OptionsOf("TOwenTagForm")) {}
TEditTelevacTagForm::TEditTelevacTagForm(QWidget* AOwner)
    : TParamTagEditorBase(AOwner, OptionsOf("TEditTelevacTagForm")) {}
TCryoPumpTagForm::TCryoPumpTagForm(QWidget* AOwner) : TParamTagEditorBase(AOwner, OptionsOf("TCryoPumpTagForm")) {}

TBetarTagForm::TBetarTagForm(QWidget* AOwner) : TParamTagEditorBase(AOwner, OptionsOf("TBetarTagForm")) {
  // Betar keeps one group: the parameter list offers it without a group list.
  auto* form = qobject_cast<QFormLayout*>(SettingsSheet->layout());
  // The label is found through the form layout; if the sheet had no form layout, only the box
  // would be hidden.
  if (QWidget* label = form ? form->labelForField(GroupsBox) : nullptr) label->hide();
  GroupsBox->hide();
}

// Float types print in general format with up to 15 significant digits, so 0.1 shows as "0.1".
// Other types use their string form, and any conversion exception shows "0".
QString CorrectionText(const Value& ACorrection) {
  try {
    if (IsFloatType(ACorrection.VarType())) return QString::number(ACorrection.AsDouble(), 'g', 15);
    return QString::fromStdString(ACorrection.AsString());
  } catch (const std::exception&) {
    return QStringLiteral("0");
  }
}

TPulsarTagForm::TPulsarTagForm(QWidget* AOwner) : TParamTagEditorBase(AOwner, OptionsOf("TPulsarTagForm")) {
  CorrectValueEdit = new QLineEdit(SettingsSheet);
  CorrectValueEdit->setObjectName("CorrectValueEdit");
  auto* label = new QLabel(QString::fromUtf8("Корректировка"), SettingsSheet);
  label->setObjectName("CorrectValueLabel");
  // The row goes below the description, and edits made while the base is filling are ignored.
  InsertExtraRow(label, CorrectValueEdit);
  connect(CorrectValueEdit, &QLineEdit::textChanged, this, [this] {
    if (!Filling()) CorrectValueEditChange();
  });
}

// The correction row is shown only when the device is a parameter device and the shown parameter
// is a Pulsar parameter with correction enabled. A null parameter hides it. The text is reloaded
// from the tag with signals blocked, so reloading writes nothing back.
void TPulsarTagForm::ShowExtras(const TParamInfo* AParam, bool) {
  bool correction = false;
  if (AParam)
    if (const auto* device = dynamic_cast<const TParamsDevice*>(Device()))
      if (const auto* param = dynamic_cast<const TPulsarParam*>(device->FindParam(AParam->FullName)))
        correction = param->EnableCorrection();
  auto* form = qobject_cast<QFormLayout*>(SettingsSheet->layout());
  if (QWidget* label = form ? form->labelForField(CorrectValueEdit) : nullptr) label->setVisible(correction);
  CorrectValueEdit->setVisible(correction);
  const QSignalBlocker quiet(CorrectValueEdit);
  UnmarkEdit(*CorrectValueEdit);
  CorrectValueEdit->setText(CorrectionText(static_cast<TPulsarTag&>(Tag()).CorrectValue()));
}

// The text is converted to the tag's value type. If the conversion throws, SetCorrectValue is
// never reached and the edit is marked with the error text.
void TPulsarTagForm::CorrectValueEditChange() {
  auto& tag = static_cast<TPulsarTag&>(Tag());
  UnmarkEdit(*CorrectValueEdit);
  try {
    tag.SetCorrectValue(VarAsTypeEx(Value(CorrectValueEdit->text().toStdString()), tag.GetvType()));
  } catch (const std::exception& AError) {
    RefuseNumber(*CorrectValueEdit, AError.what());
  }
}

// The base enables or disables the sheet's direct children first; the correction edit then follows
// the same flag.
void TPulsarTagForm::SetReadOnly(bool AReadOnly) {
  TParamTagEditorBase::SetReadOnly(AReadOnly);
  CorrectValueEdit->setEnabled(!AReadOnly);
}

// A row serving several kinds registers its factory once per kind: Televac twice and Pulsar three
// times.
void RegisterParamListTagForms() {
  for (const TCatalogueTagEditorRow& row : ParamListTagEditors())
    for (TDeviceType kind : row.Kinds) TTagForm::AddFormCreator(kind, row.Factory);
}

}  // namespace zorvu::gui
