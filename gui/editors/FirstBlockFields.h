#pragma once
// The poll settings of a device that keeps them in its first read block (the VSE, the one-block
// I/O modules): "Разрешить опрос" and OPC access on the device page, tries, wait and the two
// periods on the link page. The numbers are whole and not negative; a refused text is marked
// on its edit and never reaches the block. Either every change goes into the block at once
// (WriteLive) or the edits are only checked while typing and taken on OK (Apply).
#include <cstdint>
#include <functional>

#include "gui/editors/EditHelpers.h"

class QCheckBox;
class QFormLayout;
class QLineEdit;
class QObject;
class QWidget;

namespace zorvu {
class TBlock;
}

namespace zorvu::gui {

class TFirstBlockFields {
 public:
  QCheckBox* EnableBlockCheckBox = nullptr;
  QCheckBox* EnableOPCCheckBox = nullptr;
  QLineEdit* TryCountEdit = nullptr;
  QLineEdit* TryDelayEdit = nullptr;
  QLineEdit* PeriodEdit = nullptr;
  QLineEdit* ResPeriodEdit = nullptr;

  // AHint: the refusal is also shown as the edit's tool tip.
  explicit TFirstBlockFields(bool AHint = true);
  void AddChecks(QFormLayout& ALayout, QWidget* AParent);
  void AddEdits(QFormLayout& ALayout, QWidget* AParent, const char* AResPeriodLabel);
  // The controls show the block; nothing is written back.
  void Fill(const TBlock& ABlock);
  // Each change goes at once into the block ABlock gives at that moment (none: nothing).
  void WriteLive(QObject* AContext, std::function<TBlock*()> ABlock);
  // The edits are checked at each change; nothing is written.
  void CheckWhileTyping(QObject* AContext);
  // Every control into the block; a refused number leaves its setting as it was.
  void Apply(TBlock& ABlock);
  // A whole number in 0..uint32 max; else the edit is marked.
  bool Take(QLineEdit& AEdit, uint32_t& AValue) const;

 private:
  TEditCheck FCheck;
  bool FFilling = false;
};

}  // namespace zorvu::gui
