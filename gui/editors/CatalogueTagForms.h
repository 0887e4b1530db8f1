#pragma once
// The catalogue tag editors: one row of options each over TParamTagEditorBase, and the
// kinds each one serves. The classes below add nothing but their row; the host information
// editor, which has controls of its own, lives in SysInfoTagForm.
#include <string>
#include <vector>

#include "gui/editors/ParamTagEditorBase.h"

namespace zorvu::gui {

struct TCatalogueTagEditorRow {
  const char* ClassName;
  std::vector<TDeviceType> Kinds;
  TParamTagEditorOptions Options;
  TTagForm::TCreateFormFunc Factory;
};

// Every catalogue tag editor, in registration order.
const std::vector<TCatalogueTagEditorRow>& CatalogueTagEditors();
// The row of that class; raises for a name not in the table.
const TCatalogueTagEditorRow& CatalogueTagEditor(const std::string& AClassName);

// Mercury 230 and the SET/PSCh/SEB meters.
class TMercury230TagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TMercury230TagForm(QWidget* AOwner);
};

class TVKT7TagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TVKT7TagForm(QWidget* AOwner);
};

// Mercury 200, 203 and 206.
class TMercury200TagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TMercury200TagForm(QWidget* AOwner);
};

class TCE3xxTagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TCE3xxTagForm(QWidget* AOwner);
};

// Opening a tag binds it again, as a load of the file does.
class TRT2010TagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TRT2010TagForm(QWidget* AOwner);
  bool BindsOnOpen() const override { return true; }
};

// Gran CC-101 and CC-301.
class TGranElectroTagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TGranElectroTagForm(QWidget* AOwner);
};

class TSuperFlo21TagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TSuperFlo21TagForm(QWidget* AOwner);
};

void RegisterCatalogueTagForms();

}  // namespace zorvu::gui
