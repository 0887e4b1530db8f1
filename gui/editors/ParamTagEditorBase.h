#pragma once
// TParamTagEditorBase: the tag editor of the kinds whose tags are bound to one parameter of a
// driver catalogue. The user picks a group, then a parameter; the tag takes the parameter's
// full name, type and access (a new tag also its name and description). What differs between
// the kinds is one row of TParamTagEditorOptions; a kind with controls of its own adds them
// through the two hooks.
//
// Opening a tag changes nothing in it: a new tag is bound to the parameter it is shown with;
// an existing one keeps its binding, and a parameter the catalogue lost leaves the list
// without selection, marked, until the user picks another. A kind that binds on opening
// (`BindsOnOpen`) binds an existing tag again as well, so its access is what the parameter
// allows; one whose parameter is lost goes to the first parameter with its description.
#include <memory>
#include <optional>
#include <string>

#include "gui/editors/EditorForms.h"
#include "gui/editors/ParamCatalogueView.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace zorvu::gui {

constexpr const char* PARAM_MISSING_TEXT = "Параметр \"{}\" отсутствует в каталоге";

// Where the access list takes what a parameter allows.
enum class TAccessSource {
  None,          // no access list: the binding decides
  ReadOnlyFlag,  // the parameter's read-only flag
  RowAccess,     // the row's own access
  Blocks,        // its read and write blocks
};

struct TParamTagEditorOptions {
  const char* FormName;
  const char* GroupsBoxName;    // "GroupsBox" or "GroupsComboBox"
  const char* GroupsLabelName;  // "Label1" or "GroupNameLabel"
  TAccessSource Access = TAccessSource::None;
  bool Alphabetical = false;           // the parameter list sorted by name, case ignored
  bool DescriptionFollowsRow = false;  // an existing tag also takes a chosen row's description
  bool PollOnceFromParam = false;      // the binding sets poll-once; the box follows it
  bool ReservePeriod = true;
  bool ScalePage = false;
  std::unique_ptr<TTag> (*MakeTag)() = nullptr;
  TParamCatalogueViewMaker MakeView = nullptr;
};

// The new tag of a kind's editor row (`MakeTag`).
template <class T>
std::unique_ptr<TTag> MakeTagOf() {
  return std::make_unique<T>();
}

// What a parameter allows by the options' access source.
TTagAccessType AllowedAccess(TAccessSource ASource, const TParamInfo& AParam);

class TParamTagEditorBase : public TTagForm {
  Q_OBJECT
 public:
  TParamTagEditorBase(QWidget* AOwner, const TParamTagEditorOptions& AOptions);
  ~TParamTagEditorBase() override;

  const TParamTagEditorOptions& Options() const { return FOptions; }

  QTabWidget* PageControl = nullptr;
  QWidget *SettingsSheet = nullptr, *ScaleSheet = nullptr, *MQTTSheet = nullptr;
  QComboBox *GroupsBox = nullptr, *ParamsBox = nullptr, *AccessBox = nullptr;
  QLineEdit* TagNameEdit = nullptr;
  QPlainTextEdit* DescrMemo = nullptr;
  QLineEdit *PeriodEdit = nullptr, *ResPeriodEdit = nullptr;
  QCheckBox *OPCUpdateCheckBox = nullptr, *PollOnceCheckBox = nullptr;

  // The parameter the list shows, looked up again by its full name.
  std::optional<TParamInfo> ShownParam() const;
  // Whether opening an existing tag binds it again to its parameter.
  virtual bool BindsOnOpen() const { return false; }

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  QWidget* GetScaleParent() override { return ScaleSheet; }
  void CreateEditedTag() override;

  // A kind with controls of its own adds them from its constructor, below the description,
  // and shows them for the parameter (none: the tag's parameter is missing) after every
  // fill and every binding. ABound: the tag was bound just now.
  void InsertExtraRow(QLabel* ALabel, QWidget* AField);
  virtual void ShowExtras(const TParamInfo* /*AParam*/, bool /*ABound*/) {}
  // Shown again before the lists are filled (a kind reads its host lists here).
  virtual void BeforeShow() {}

  const IParamCatalogueView* View() const { return FView.get(); }
  bool Filling() const { return FFilling; }

 private:
  void FillParams(const std::string& AGroup);
  void SelectParam(const std::string& AFullName);
  void GroupsBoxChange();
  void ParamsBoxChange();
  void MarkMissing(const std::string& AFullName);
  void UnmarkParams();
  void ShowName();
  void ShowAccess(const TParamInfo* AParam);
  void UpdatePeriodEdits();
  void RefreshFrames();

  const TParamTagEditorOptions& FOptions;
  QFormLayout* FLayout = nullptr;
  int FExtraRow = 0;
  std::unique_ptr<IParamCatalogueView> FView;
  bool FFilling = false;
  bool FOpened = false;
};

}  // namespace zorvu::gui
