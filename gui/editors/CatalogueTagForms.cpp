/*
 * Keeps one table of catalogue tag editors and serves it both to their constructors and to
 * registration. MakeRows builds the table once, and each row names a class, the device kinds it
 * serves, the options handed to TParamTagEditorBase and a factory. Each constructor below fetches
 * its options from that table by its class name. RegisterCatalogueTagForms maps every kind of
 * every row to that row's factory.
 */
#include "gui/editors/CatalogueTagForms.h"

#include <stdexcept>

#include "drivers/equipment/sysinfo/SysInfoDevice.h"
#include "drivers/flow/vkt7/VKT7Device.h"
#include "drivers/flow/wake/WakeDevice.h"
#include "drivers/meters/ElectricCounter.h"
#include "drivers/meters/mercury200/Mercury200Device.h"
#include "drivers/meters2/iec61107/Iec61107Device.h"
#include "gui/editors/SysInfoTagForm.h"
#include "model/ParamsDevice.h"

namespace zorvu::gui {

namespace {

// Mercury 230 comes first, then every enum value from dtPSCh405 to dtSeb1TM03 inclusive in integer
// steps, so any kind whose value falls between those two is served by the Mercury 230 editor.
std::vector<TDeviceType> MeterKinds() {
  std::vector<TDeviceType> kinds{dtMercury230};
  for (int kind = dtPSCh405; kind <= dtSeb1TM03; ++kind) kinds.push_back(static_cast<TDeviceType>(kind));
  return kinds;
}

// Each row's Kinds vector is the full list of kinds that RegisterCatalogueTagForms registers for
// that factory; only the Mercury 230 row takes its list from MeterKinds.
std::vector<TCatalogueTagEditorRow> MakeRows() {
  using A = TAccessSource;
  // FormName, GroupsBoxName, GroupsLabelName, Access, Alphabetical, DescriptionFollowsRow,
  // PollOnceFromParam, ReservePeriod, ScalePage, MakeTag, MakeView
  return {
      {"TMercury230TagForm", MeterKinds(),
       {"Mercury230TagForm", "GroupsBox", "Label1", A::None, false, false, false, true, false, MakeTagOf<TMercuryTag>,
        MercuryCatalogueView},
       NewTagForm<TMercury230TagForm>},
      {"TVKT7TagForm", {dtVKT7},
       {"VKT7TagForm", "GroupsBox", "Label1", A::ReadOnlyFlag, false, false, false, true, false, MakeTagOf<TVKT7Tag>,
        Vkt7CatalogueView},
       NewTagForm<TVKT7TagForm>},
      {"TMercury200TagForm", {dtMercury200, dtMercury203, dtMercury206},
       {"Mercury200TagForm", "GroupsBox", "Label1", A::RowAccess, false, true, false, true, true,
        MakeTagOf<TMerc200Tag>, Merc200CatalogueView},
       NewTagForm<TMercury200TagForm>},
      {"TCE3xxTagForm", {dtCE303},
       {"CE3xxTagForm", "GroupsBox", "Label1", A::None, true, false, false, true, false, MakeTagOf<TIEC61107Tag>,
        Iec61107CatalogueView},
       NewTagForm<TCE3xxTagForm>},
      {"TRT2010TagForm", {dtRT2010},
       {"RT2010TagForm", "GroupsBox", "Label1", A::Blocks, false, false, false, true, true, MakeTagOf<TWAKETag>,
        ParamsDeviceCatalogueView},
       NewTagForm<TRT2010TagForm>},
      {"TGranElectroTagForm", {dtGran101, dtGran301},
       {"GranElectroTagForm", "GroupsComboBox", "GroupNameLabel", A::None, false, false, true, true, false,
        MakeTagOf<TParamTag>, ParamsDeviceCatalogueView},
       NewTagForm<TGranElectroTagForm>},
      {"TSysInfoTagForm", {dtSysInfo},
       {"SysInfoTagForm", "GroupsComboBox", "GroupNameLabel", A::None, false, false, true, false, false,
        MakeTagOf<TSysInfoTag>, ParamsDeviceCatalogueView},
       NewTagForm<TSysInfoTagForm>},
      {"TSuperFlo21TagForm", {dtSuperFlo21B},
       {"SuperFlo21TagForm", "GroupsComboBox", "GroupNameLabel", A::None, false, false, true, true, true,
        MakeTagOf<TParamTag>, ParamsDeviceCatalogueView},
       NewTagForm<TSuperFlo21TagForm>},
  };
}

}  // namespace

const std::vector<TCatalogueTagEditorRow>& CatalogueTagEditors() {
  // A function-local static, built by MakeRows on the first call only, with thread-safe
  // initialization guaranteed by the language, so the returned reference and its rows stay valid
  // for the rest of the program.
  static const std::vector<TCatalogueTagEditorRow> rows = MakeRows();
  return rows;
}

const TCatalogueTagEditorRow& CatalogueTagEditor(const std::string& AClassName) {
  // A linear search that compares the name with each row's ClassName text; the first match wins.
  for (const TCatalogueTagEditorRow& row : CatalogueTagEditors())
    if (AClassName == row.ClassName) return row;
  throw std::logic_error("no catalogue tag editor " + AClassName);
}

// Each constructor looks up its row by a literal that must equal that row's ClassName; otherwise
// CatalogueTagEditor throws and the form is never built.
TMercury230TagForm::TMercury230TagForm(QWidget* AOwner)
    : TParamTagEditorBase(AOwner, CatalogueTagEditor("TMercury230TagForm").Options) {}
TVKT7TagForm::TVKT7TagForm(QWidget* AOwner)
    : TParamTagEditorBase(AOwner, CatalogueTagEditor("TVKT7TagForm").Options) {}
TMercury200TagForm::TMercury200TagForm(QWidget* AOwner)
    : TParamTagEditorBase(AOwner, CatalogueTagEditor("TMercury200TagForm").Options) {}
TCE3xxTagForm::TCE3xxTagForm(QWidget* AOwner)
    : TParamTagEditorBase(AOwner, CatalogueTagEditor("TCE3xxTagForm").Options) {}
TRT2010TagForm::TRT2010TagForm(QWidget* AOwner)
    : TParamTagEditorBase(AOwner, CatalogueTagEditor("TRT2010TagForm").Options) {}
TGranElectroTagForm::TGranElectroTagForm(QWidget* AOwner)
    : TParamTagEditorBase(AOwner, CatalogueTagEditor("TGranElectroTagForm").Options) {}
TSuperFlo21TagForm::TSuperFlo21TagForm(QWidget* AOwner)
    : TParamTagEditorBase(AOwner, CatalogueTagEditor("TSuperFlo21TagForm").Options) {}

void RegisterCatalogueTagForms() {
  // Rows are walked in table order, with one registration per listed kind.
  for (const TCatalogueTagEditorRow& row : CatalogueTagEditors())
    for (TDeviceType kind : row.Kinds) TTagForm::AddFormCreator(kind, row.Factory);
}

}  // namespace zorvu::gui
