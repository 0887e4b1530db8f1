/*
 * Builds, fills and writes the poll settings of a device that keeps them in its first read block.
 * AddChecks and AddEdits create the six controls and must run before Fill, WriteLive,
 * CheckWhileTyping or Apply, which use those pointers without checking them. Fill raises FFilling
 * while it sets the texts, and every handler installed by WriteLive or CheckWhileTyping checks
 * that flag, so showing a block neither writes back nor marks an edit. Every number passes through
 * Take, which applies the shared FCheck with a lower bound picked for the edit at hand.
 */
#include "gui/editors/FirstBlockFields.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <limits>

#include "model/Blocks.h"

namespace zorvu::gui {

TFirstBlockFields::TFirstBlockFields(bool AHint) {
  FCheck.PositiveOnly = true;
  FCheck.Min = 0;
  // The upper bound is the largest uint32_t, so any value Take accepts survives the narrowing cast
  // back to uint32_t.
  FCheck.Max = static_cast<double>(std::numeric_limits<uint32_t>::max());
  FCheck.Hint = AHint;
}

void TFirstBlockFields::AddChecks(QFormLayout& ALayout, QWidget* AParent) {
  EnableBlockCheckBox = new QCheckBox(QString::fromUtf8("Разрешить опрос"), AParent);
  EnableBlockCheckBox->setObjectName("EnableBlockCheckBox");
  ALayout.addRow(EnableBlockCheckBox);
  EnableOPCCheckBox = new QCheckBox(QString::fromUtf8("Разрешить доступ к настройкам по OPC"), AParent);
  EnableOPCCheckBox->setObjectName("EnableOPCCheckBox");
  ALayout.addRow(EnableOPCCheckBox);
}

void TFirstBlockFields::AddEdits(QFormLayout& ALayout, QWidget* AParent, const char* AResPeriodLabel) {
  TryCountEdit = AddLabelledEdit(ALayout, AParent, "TryCountEdit", "Макс. кол-во отказов");
  TryDelayEdit = AddLabelledEdit(ALayout, AParent, "TryDelayEdit", "Ожидание после отказа, мс");
  PeriodEdit = AddLabelledEdit(ALayout, AParent, "PeriodEdit", "Период опроса, мс");
  ResPeriodEdit = AddLabelledEdit(ALayout, AParent, "ResPeriodEdit", AResPeriodLabel);
}

void TFirstBlockFields::Fill(const TBlock& ABlock) {
  // setText and setChecked below emit textChanged and toggled; the flag keeps the live and
  // checking handlers from acting on them.
  FFilling = true;
  EnableBlockCheckBox->setChecked(ABlock.EnableConfig());
  PeriodEdit->setText(QString::number(ABlock.GetPeriod(0)));
  ResPeriodEdit->setText(QString::number(ABlock.GetPeriod(1)));
  TryCountEdit->setText(QString::number(ABlock.TryCount()));
  TryDelayEdit->setText(QString::number(ABlock.TryDelay()));
  EnableOPCCheckBox->setChecked(ABlock.EnableOPC());
  // The texts just shown come from the block, so any refusal mark left from earlier editing is
  // cleared.
  for (QLineEdit* edit : {TryCountEdit, TryDelayEdit, PeriodEdit, ResPeriodEdit}) UnmarkEdit(*edit);
  FFilling = false;
}

bool TFirstBlockFields::Take(QLineEdit& AEdit, uint32_t& AValue) const {
  // The block list's ranges: a period or a try count of 0 is refused here too.
  TEditCheck check = FCheck;
  // The edit is recognised by pointer identity: the try delay and try count edits get their own
  // minimums, and both period edits share BLOCK_PERIOD_RANGE.Min.
  check.Min = static_cast<double>(&AEdit == TryDelayEdit ? BLOCK_TRY_DELAY_RANGE.Min
                                  : &AEdit == TryCountEdit ? BLOCK_TRY_COUNT_RANGE.Min
                                                           : BLOCK_PERIOD_RANGE.Min);
  // Widened to int64_t so that negative or over-range text can be checked against the bounds
  // before it is narrowed.
  int64_t value = AValue;
  if (!CheckEditInt(AEdit, value, check)) return false;
  AValue = static_cast<uint32_t>(value);
  return true;
}

void TFirstBlockFields::WriteLive(QObject* AContext, std::function<TBlock*()> ABlock) {
  using TSetter = std::function<void(TBlock&, uint32_t)>;
  using TGetter = std::function<uint32_t(const TBlock&)>;
  auto number = [this, AContext, ABlock](QLineEdit* AEdit, TGetter AGet, TSetter ASet) {
    QObject::connect(AEdit, &QLineEdit::textChanged, AContext, [this, AEdit, ABlock, AGet, ASet] {
      // ABlock is not called at all while filling; when it returns no block, the change is
      // dropped.
      TBlock* block = FFilling ? nullptr : ABlock();
      if (!block) return;
      uint32_t value = AGet(*block);
      if (Take(*AEdit, value)) ASet(*block, value);
    });
  };
  number(TryCountEdit, [](const TBlock& b) { return b.TryCount(); }, [](TBlock& b, uint32_t v) { b.SetTryCount(v); });
  number(TryDelayEdit, [](const TBlock& b) { return b.TryDelay(); }, [](TBlock& b, uint32_t v) { b.SetTryDelay(v); });
  number(PeriodEdit, [](const TBlock& b) { return b.GetPeriod(0); }, [](TBlock& b, uint32_t v) { b.SetPeriod(0, v); });
  number(ResPeriodEdit, [](const TBlock& b) { return b.GetPeriod(1); },
         [](TBlock& b, uint32_t v) { b.SetPeriod(1, v); });
  QObject::connect(EnableBlockCheckBox, &QCheckBox::toggled, AContext, [this, ABlock](bool AOn) {
    if (TBlock* block = FFilling ? nullptr : ABlock()) block->SetEnableConfig(AOn);
  });
  QObject::connect(EnableOPCCheckBox, &QCheckBox::toggled, AContext, [this, ABlock](bool AOn) {
    if (TBlock* block = FFilling ? nullptr : ABlock()) block->SetEnableOPC(AOn);
  });
}

void TFirstBlockFields::CheckWhileTyping(QObject* AContext) {
  for (QLineEdit* edit : {TryCountEdit, TryDelayEdit, PeriodEdit, ResPeriodEdit}) {
    MarkTakenOnOk(*edit);
    QObject::connect(edit, &QLineEdit::textChanged, AContext, [this, edit] {
      uint32_t value = 0;
      // The value is thrown away; the call is made only for the marking Take does on the edit.
      if (!FFilling) Take(*edit, value);
    });
  }
}

void TFirstBlockFields::Apply(TBlock& ABlock) {
  uint32_t value = ABlock.GetPeriod(0);
  if (Take(*PeriodEdit, value)) ABlock.SetPeriod(0, value);
  value = ABlock.GetPeriod(1);
  if (Take(*ResPeriodEdit, value)) ABlock.SetPeriod(1, value);
  value = ABlock.TryCount();
  if (Take(*TryCountEdit, value)) ABlock.SetTryCount(value);
  value = ABlock.TryDelay();
  if (Take(*TryDelayEdit, value)) ABlock.SetTryDelay(value);
  // The check boxes cannot be refused, so they are always written, even when some number above was
  // refused.
  ABlock.SetEnableConfig(EnableBlockCheckBox->isChecked());
  ABlock.SetEnableOPC(EnableOPCCheckBox->isChecked());
}

}  // namespace zorvu::gui
