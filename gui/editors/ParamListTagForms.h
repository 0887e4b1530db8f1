#pragma once
// The tag editors of the parameter-list kinds: one row of options each over
// TParamTagEditorBase. The Pulsar meters' editor adds the correction of a parameter that
// takes one ("Корректировка").
#include <vector>

#include "gui/editors/CatalogueTagForms.h"

namespace zorvu::gui {

// Every parameter-list tag editor, in registration order.
const std::vector<TCatalogueTagEditorRow>& ParamListTagEditors();

class TModbusPulsarTagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TModbusPulsarTagForm(QWidget* AOwner);
};

class TOwenTagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TOwenTagForm(QWidget* AOwner);
};

class TEditTelevacTagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TEditTelevacTagForm(QWidget* AOwner);
};

class TCryoPumpTagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TCryoPumpTagForm(QWidget* AOwner);
};

class TBetarTagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TBetarTagForm(QWidget* AOwner);
};

class TPulsarTagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TPulsarTagForm(QWidget* AOwner);
  QLineEdit* CorrectValueEdit = nullptr;

 protected:
  void ShowExtras(const TParamInfo* AParam, bool ABound) override;
  void SetReadOnly(bool AReadOnly) override;

 private:
  void CorrectValueEditChange();
};

// The correction as the edit shows it: a float in general format with 15 digits.
QString CorrectionText(const Value& ACorrection);

void RegisterParamListTagForms();

}  // namespace zorvu::gui
