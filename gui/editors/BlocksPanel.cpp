/*
 * Lists a device's read blocks and edits the selected ones in a side panel, writing each accepted
 * change straight into the blocks. SetBlocks and FillList rebuild the list from the TBlocksList,
 * and each item carries a raw pointer to its block. ReadSelection turns the list's selection into
 * FSelected and picks the shown block, FSelectedBlock. RefreshPanel copies the shown block into
 * the edits while the change handlers are disconnected. Numbers and flags go into every selected
 * block, while name, address range and command go only to the shown block. Adding, removing and
 * replanning go through the hooks and end by listing the blocks again.
 */
#include "gui/editors/BlocksPanel.h"

#include <fmt/format.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <exception>
#include <limits>

#include "drivers/modbus/ModbusBlocksUnit.h"
#include "foundation/FormatSettings.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/EditorRows.h"
#include "gui/main/UiServices.h"
#include "model/Blocks.h"

namespace zorvu::gui {

namespace {

// The item role that holds the block pointer; it sits above Qt::UserRole so it keeps clear of Qt's
// own roles.
constexpr int BLOCK_ROLE = Qt::UserRole + 1;

// A null item, or an item without the role, yields a null block.
TBlock* BlockOf(const QListWidgetItem* AItem) {
  return AItem ? static_cast<TBlock*>(AItem->data(BLOCK_ROLE).value<void*>()) : nullptr;
}

// The panel's own checks keep the edit's font colour.
TEditCheck OwnCheck(double AMin, double AMax) {
  TEditCheck check;
  check.Min = AMin;
  check.Max = AMax;
  check.KeepFontColor = true;
  check.Wide = true;
  return check;
}

// An empty message clears the tooltip, the error property and the red style together. Any other
// text sets all three.
void MarkCombo(QComboBox& ABox, const std::string& AMessage) {
  const QString message = QString::fromStdString(AMessage);
  ABox.setToolTip(message);
  ABox.setProperty(CHECK_ERROR_PROPERTY, message);
  ABox.setStyleSheet(AMessage.empty() ? QString() : QString("QComboBox { background: red; }"));
}

}  // namespace

// The edit is unmarked first, so a value that now passes leaves no earlier mark. For example, with
// AMin 1, the text "0" is refused with ABelowMessage and "x" with the conversion's own message; in
// both cases AValue is left untouched.
bool CheckOwnRange(QLineEdit& AEdit, int64_t& AValue, int64_t AMin, int64_t AMax, const char* ABelowMessage,
                   const char* AAboveMessage) {
  const TEditCheck check = OwnCheck(static_cast<double>(AMin), static_cast<double>(AMax));
  UnmarkEdit(AEdit);
  int64_t value = 0;
  try {
    value = StrToInt64(AEdit.text().trimmed().toStdString());
  } catch (const std::exception& e) {
    RefuseNumber(AEdit, e.what(), check);
    return false;
  }
  if (value < AMin) {
    RefuseNumber(AEdit, ABelowMessage, check);
    return false;
  }
  // Above the setting's own range: refused, never cut to its low bits.
  if (value > AMax) {
    // Without an above-message, CheckEditInt is run with the range check and marks the edit with
    // its own hint. The result is still false, because the value has already failed.
    if (AAboveMessage)
      RefuseNumber(AEdit, AAboveMessage, check);
    else
      CheckEditInt(AEdit, value, check);
    return false;
  }
  AValue = value;
  return true;
}

// With AModbusRange false, the range edits, CmdBox and FixedBlockCheckBox are never created and
// stay null. Every later use is guarded by FModbusRange or a null check.
TBlocksPanel::TBlocksPanel(QWidget* AParent, TBlocksPanelHooks AHooks, bool AModbusRange)
    : QGroupBox(QString::fromUtf8(" Блоки опроса "), AParent), FHooks(std::move(AHooks)), FModbusRange(AModbusRange) {
  setObjectName("BlocksBox");
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  BlockListBox = new QListWidget(this);
  BlockListBox->setObjectName("BlockListBox");
  // Several blocks can be picked at once so that the shared settings are written to all of them.
  // The module form narrows this to single selection.
  BlockListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  BlockListBox->installEventFilter(this);
  left->addWidget(BlockListBox, 1);
  auto* buttons = new QHBoxLayout;
  AddBlockButton = new QPushButton(QString::fromUtf8("Добавить"), this);
  AddBlockButton->setObjectName("AddBlockButton");
  RemoveBlockButton = new QPushButton(QString::fromUtf8("Удалить"), this);
  RemoveBlockButton->setObjectName("RemoveBlockButton");
  buttons->addWidget(AddBlockButton);
  buttons->addWidget(RemoveBlockButton);
  left->addLayout(buttons);
  RecalcBlocksButton = new QPushButton(QString::fromUtf8("Пересчитать блоки опроса"), this);
  RecalcBlocksButton->setObjectName("RecalcBlocksButton");
  left->addWidget(RecalcBlocksButton);
  // Add and remove show only when NewBlock is set, and the Delete key in eventFilter uses the same
  // condition.
  AddBlockButton->setVisible(static_cast<bool>(FHooks.NewBlock));
  RemoveBlockButton->setVisible(static_cast<bool>(FHooks.NewBlock));
  RecalcBlocksButton->setVisible(static_cast<bool>(FHooks.Recalc));
  layout->addLayout(left, 1);

  BlockPanel = new QWidget(this);
  BlockPanel->setObjectName("BlockPanel");
  auto* form = new QFormLayout(BlockPanel);
  BlockNameEdit = AddLabelledEdit(*form, BlockPanel, "BlockNameEdit", "Имя");
  // The long labels leave the column narrow: a block's name must still show whole.
  BlockNameEdit->setMinimumWidth(BlockNameEdit->fontMetrics().horizontalAdvance(QStringLiteral("COUNTER14")) + 16);
  if (FModbusRange) {
    StartRegEdit = AddLabelledEdit(*form, BlockPanel, "StartRegEdit", "Начальный адрес");
    EndRegEdit = AddLabelledEdit(*form, BlockPanel, "EndRegEdit", "Конечный адрес");
    CountEdit = AddLabelledEdit(*form, BlockPanel, "CountEdit", "Количество");
    CmdBox = new QComboBox(BlockPanel);
    CmdBox->setObjectName("CmdBox");
    for (const char* item : {"READ COIL (0x01)", "READ DISCR INPUT (0x02)", "READ HOLDING REGS (0x03)",
                             "READ INPUT REGS (0x04)"})
      CmdBox->addItem(QString::fromUtf8(item));
    auto* label = new QLabel(QString::fromUtf8("Команда чтения"), BlockPanel);
    label->setObjectName("Label2");
    form->addRow(label, CmdBox);
  }
  PeriodEdit = AddLabelledEdit(*form, BlockPanel, "PeriodEdit", "Период опроса, мс");
  ResPeriodEdit = AddLabelledEdit(*form, BlockPanel, "ResPeriodEdit", "Период опроса рез. канала, мс");
  EnableBlockCheckBox = AddCheckRow(*form, BlockPanel, "EnableBlockCheckBox", "Разрешить опрос");
  TryCountEdit = AddLabelledEdit(*form, BlockPanel, "TryCountEdit", "Макс. кол-во отказов");
  TryDelayEdit = AddLabelledEdit(*form, BlockPanel, "TryDelayEdit", "Ожидание после отказа, мс");
  if (FModbusRange) FixedBlockCheckBox = AddCheckRow(*form, BlockPanel, "FixedBlockCheckBox", "Фиксированный блок");
  EnableOPCCheckBox = AddCheckRow(*form, BlockPanel, "EnableOPCCheckBox", "Разрешить доступ к настройкам по OPC");
  layout->addWidget(BlockPanel, 1);
  // The settings stay hidden until RefreshPanel has a block to show.
  BlockPanel->hide();

  connect(AddBlockButton, &QPushButton::clicked, this, [this] { AddBlockButtonClick(); });
  connect(RemoveBlockButton, &QPushButton::clicked, this, [this] { RemoveBlockButtonClick(); });
  connect(RecalcBlocksButton, &QPushButton::clicked, this, [this] { RecalcBlocksButtonClick(); });
  connect(BlockListBox, &QListWidget::itemSelectionChanged, this, [this] {
    // A block whose field holds a refused number stays in front until it is mended: another block
    // shown would leave it with a value nobody typed (a prefix of the number).
    if (FSelectedBlock && RefusedNumberEdit(*BlockPanel)) {
      const QSignalBlocker blocker(BlockListBox);
      for (int i = 0; i < BlockListBox->count(); ++i) {
        QListWidgetItem* item = BlockListBox->item(i);
        item->setSelected(std::find(FSelected.begin(), FSelected.end(), BlockOf(item)) != FSelected.end());
      }
      RevealRefusedNumber(*BlockPanel);
      return;
    }
    // Reading the selection first matters, because RefreshPanel shows whatever FSelectedBlock now
    // points at.
    ReadSelection();
    RefreshPanel();
  });
  ConnectHandlers();
}

// Delete is consumed only when blocks can be added. Otherwise the key passes on to the base class,
// and the list handles it as usual.
bool TBlocksPanel::eventFilter(QObject* AObject, QEvent* AEvent) {
  if (AObject == BlockListBox && AEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Delete && FHooks.NewBlock) {
    RemoveBlockButtonClick();
    return true;
  }
  return QGroupBox::eventFilter(AObject, AEvent);
}

// The selection is cleared before filling, so no pointer into a previous list outlives it.
void TBlocksPanel::SetBlocks(TBlocksList* ABlocks) {
  FBlocks = ABlocks;
  FSelected.clear();
  FSelectedBlock = nullptr;
  FillList();
}

std::string TBlocksPanel::Label(const TBlock& ABlock) const {
  if (const auto* block = dynamic_cast<const TModbusBlock*>(&ABlock)) return block->ShortLabel();
  return ABlock.Name();
}

// The items are rebuilt with signals blocked, so selecting row 0 fires no selection handler.
// FSelectedBlock is reset afterwards, so ReadSelection takes the first row rather than a block
// kept from before.
void TBlocksPanel::FillList() {
  {
    const QSignalBlocker blocker(BlockListBox);
    BlockListBox->clear();
    for (int i = 0; FBlocks && i < FBlocks->Count(); ++i) {
      TBlock* block = FBlocks->GetItem(i);
      auto* item = new QListWidgetItem(QString::fromStdString(Label(*block)), BlockListBox);
      item->setData(BLOCK_ROLE, QVariant::fromValue<void*>(block));
    }
    if (BlockListBox->count() > 0) BlockListBox->setCurrentRow(0);
  }
  FSelectedBlock = nullptr;
  ReadSelection();
  RefreshPanel();
}

// Unlike FillList, this keeps FSelected, marking those blocks' items selected again. It sends no
// signal and does not touch the panel, so it is used after an edit that may change a label.
void TBlocksPanel::RebuildLabels() {
  const QSignalBlocker blocker(BlockListBox);
  BlockListBox->clear();
  for (int i = 0; FBlocks && i < FBlocks->Count(); ++i) {
    TBlock* block = FBlocks->GetItem(i);
    auto* item = new QListWidgetItem(QString::fromStdString(Label(*block)), BlockListBox);
    item->setData(BLOCK_ROLE, QVariant::fromValue<void*>(block));
    if (std::find(FSelected.begin(), FSelected.end(), block) != FSelected.end()) item->setSelected(true);
  }
}

// With two or more items selected, the shown block is left as it was. For example, picking A and
// then shift-selecting down to C gives FSelected {A, B, C} while the panel keeps showing A.
void TBlocksPanel::ReadSelection() {
  FSelected.clear();
  for (int i = 0; i < BlockListBox->count(); ++i)
    if (BlockListBox->item(i)->isSelected()) FSelected.push_back(BlockOf(BlockListBox->item(i)));
  if (FSelected.size() <= 1) FSelectedBlock = FSelected.empty() ? nullptr : FSelected.front();
  // A block kept from before must still be one of the device's.
  if (FSelectedBlock && (!FBlocks || FBlocks->IndexOf(FSelectedBlock) < 0))
    FSelectedBlock = FSelected.empty() ? nullptr : FSelected.front();
}

void TBlocksPanel::RefreshPanel() {
  // The handlers are cut while the edits are filled. Otherwise each setText would write the shown
  // values back into every selected block.
  DisconnectHandlers();
  for (QLineEdit* edit : {BlockNameEdit, StartRegEdit, EndRegEdit, CountEdit, PeriodEdit, ResPeriodEdit, TryCountEdit,
                          TryDelayEdit})
    if (edit) UnmarkEdit(*edit);
  if (CmdBox) MarkCombo(*CmdBox, "");
  if (TBlock* block = FSelectedBlock) {
    // Name and range are edited per block, so they are enabled only for a single selection. The
    // shared settings stay enabled for a group.
    const bool single = FSelected.size() <= 1;
    auto* modbus = dynamic_cast<TModbusBlock*>(block);
    BlockPanel->show();
    BlockNameEdit->setText(QString::fromStdString(block->Name()));
    BlockNameEdit->setEnabled(single && !FReadOnly);
    if (FModbusRange) {
      // Address and command are editable only on a fixed Modbus block. An unfixed block shows them
      // read-only.
      const bool editable = modbus && modbus->Fixed() && single && !FReadOnly;
      StartRegEdit->setText(modbus ? QString::number(modbus->StartReg()) : QString());
      EndRegEdit->setText(modbus ? QString::number(modbus->EndReg()) : QString());
      CountEdit->setText(modbus ? QString::number(modbus->Count()) : QString());
      // The combo items are commands 1 to 4 in order, so a block with command 3 shows index 2. A
      // non-Modbus block shows no item (-1).
      CmdBox->setCurrentIndex(modbus ? modbus->Cmd() - 1 : -1);
      FixedBlockCheckBox->setChecked(modbus && modbus->Fixed());
      for (QWidget* control : std::initializer_list<QWidget*>{StartRegEdit, EndRegEdit, CountEdit, CmdBox})
        control->setEnabled(editable);
    }
    PeriodEdit->setText(QString::number(block->GetPeriod(0)));
    ResPeriodEdit->setText(QString::number(block->GetPeriod(1)));
    EnableBlockCheckBox->setChecked(block->EnableConfig());
    TryCountEdit->setText(QString::number(block->TryCount()));
    TryDelayEdit->setText(QString::number(block->TryDelay()));
    EnableOPCCheckBox->setChecked(block->EnableOPC());
  } else {
    BlockPanel->hide();
  }
  ConnectHandlers();
}

void TBlocksPanel::ConnectHandlers() {
  // Connecting twice would make every change run twice, so a non-empty FHandlers means the
  // handlers are already connected.
  if (!FHandlers.empty()) return;
  // Each numeric edit is checked against its own range, and a value that passes goes through ASet
  // into each selected block.
  auto number = [this](QLineEdit* AEdit, const TSettingRange& ARange, const char* AMessage,
                       std::function<void(TBlock&, uint32_t)> ASet) {
    FHandlers.push_back(connect(AEdit, &QLineEdit::textChanged, this, [this, AEdit, ARange, AMessage, ASet] {
      ChangeNumber(*AEdit, ARange, AMessage, ASet);
    }));
  };
  number(PeriodEdit, BLOCK_PERIOD_RANGE, BLOCK_PERIOD_ERROR, [](TBlock& b, uint32_t v) { b.SetPeriod(0, v); });
  number(ResPeriodEdit, BLOCK_PERIOD_RANGE, BLOCK_PERIOD_ERROR, [](TBlock& b, uint32_t v) { b.SetPeriod(1, v); });
  number(TryCountEdit, BLOCK_TRY_COUNT_RANGE, BLOCK_TRY_COUNT_ERROR, [](TBlock& b, uint32_t v) { b.SetTryCount(v); });
  number(TryDelayEdit, BLOCK_TRY_DELAY_RANGE, BLOCK_TRY_DELAY_ERROR, [](TBlock& b, uint32_t v) { b.SetTryDelay(v); });
  FHandlers.push_back(connect(EnableBlockCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    ChangeFlag([AOn](TBlock& b) { b.SetEnableConfig(AOn); });
  }));
  FHandlers.push_back(connect(EnableOPCCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    ChangeFlag([AOn](TBlock& b) { b.SetEnableOPC(AOn); });
  }));
  FHandlers.push_back(connect(BlockNameEdit, &QLineEdit::textChanged, this, [this] { NameChanged(); }));
  if (FModbusRange) {
    for (QLineEdit* edit : {StartRegEdit, EndRegEdit, CountEdit})
      FHandlers.push_back(connect(edit, &QLineEdit::textChanged, this, [this, edit] { RangeChanged(*edit); }));
    FHandlers.push_back(connect(CmdBox, &QComboBox::currentIndexChanged, this, [this] { CmdChanged(); }));
    // Fixing or unfixing a block changes whether its range edits are enabled, so the panel is
    // refreshed after the flag is written.
    FHandlers.push_back(connect(FixedBlockCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
      ChangeFlag([AOn](TBlock& b) {
        if (auto* modbus = dynamic_cast<TModbusBlock*>(&b)) modbus->SetFixed(AOn);
      });
      RefreshPanel();
    }));
  }
}

void TBlocksPanel::DisconnectHandlers() {
  for (const QMetaObject::Connection& handler : FHandlers) disconnect(handler);
  FHandlers.clear();
}

// Nothing is written while no block is shown. A refused value leaves every block at its old
// setting, and the hook is called only after a successful write.
void TBlocksPanel::ChangeNumber(QLineEdit& AEdit, const TSettingRange& ARange, const char* AMessage,
                                const std::function<void(TBlock&, uint32_t)>& ASet) {
  UnmarkEdit(AEdit);
  if (!FSelectedBlock) return;
  int64_t value = 0;
  if (!CheckOwnRange(AEdit, value, ARange.Min, ARange.Max, AMessage)) return;
  for (TBlock* block : FSelected) ASet(*block, static_cast<uint32_t>(value));
  SettingsChanged();
}

void TBlocksPanel::ChangeFlag(const std::function<void(TBlock&)>& ASet) {
  if (!FSelectedBlock) return;
  for (TBlock* block : FSelected) ASet(*block);
  SettingsChanged();
}

// The hook receives only the shown block, even when the change went into several.
void TBlocksPanel::SettingsChanged() {
  if (FHooks.SettingsChanged && FSelectedBlock) FHooks.SettingsChanged(*FSelectedBlock);
}

// The name edit is enabled only for one block, so only the shown block is renamed. The labels are
// rebuilt because a name can appear in its item.
void TBlocksPanel::NameChanged() {
  ReadSelection();
  if (!FSelectedBlock) return;
  FSelectedBlock->SetName(BlockNameEdit->text().toStdString());
  RebuildLabels();
}

// Editing stops the cascade here. Writing EndRegEdit or CountEdit from this method fires their own
// textChanged, and without the flag that would call RangeChanged again and overwrite the field
// being typed.
void TBlocksPanel::RangeChanged(QLineEdit& AEdit) {
  UnmarkEdit(AEdit);
  if (Editing || !FSelectedBlock) return;
  ReadSelection();
  auto* block = dynamic_cast<TModbusBlock*>(FSelectedBlock);
  if (!block) return;
  Editing = true;
  const TEditCheck check = OwnCheck(0, 0xFFFF);
  // Text that is no number, and a setter that throws, are refused without the range hint. Only an
  // out-of-range number gets that hint.
  TEditCheck quiet = check;
  quiet.Hint = false;
  int64_t value = 0;
  bool parsed = true;
  try {
    value = StrToInt64(AEdit.text().trimmed().toStdString());
  } catch (const std::exception& e) {
    RefuseNumber(AEdit, e.what(), quiet);
    parsed = false;
  }
  // A number outside 16 bits is refused with the range as hint, never stored modulo 65536.
  if (parsed && CheckEditInt(AEdit, value, check)) {
    try {
      const auto number = static_cast<uint32_t>(value);
      // Each field goes into the block's own setter. The dependent field is then reloaded from
      // what the block now holds: the end after start or count, the count after end.
      if (&AEdit == StartRegEdit) {
        block->SetStartReg(number);
        EndRegEdit->setText(QString::number(block->EndReg()));
      } else if (&AEdit == EndRegEdit) {
        block->SetEndReg(number);
        CountEdit->setText(QString::number(block->Count()));
      } else {
        block->SetCount(number);
        EndRegEdit->setText(QString::number(block->EndReg()));
      }
    } catch (const std::exception& e) {
      RefuseNumber(AEdit, e.what(), quiet);
    }
    RebuildLabels();
  }
  Editing = false;
}

void TBlocksPanel::CmdChanged() {
  ReadSelection();
  auto* block = dynamic_cast<TModbusBlock*>(FSelectedBlock);
  if (!block) return;
  // The combo index is one below the Modbus function code.
  const auto cmd = static_cast<uint8_t>(CmdBox->currentIndex() + 1);
  const uint16_t limit = ModbusReadLimit(cmd);
  // For example, a block of more registers than ModbusReadLimit allows for the new command keeps
  // its old command, and the combo shows a red hint with the limit.
  if (block->Count() > limit) {
    // A command that cannot read the block's count is refused; the block keeps its own.
    const QSignalBlocker blocker(CmdBox);
    CmdBox->setCurrentIndex(block->Cmd() - 1);
    MarkCombo(*CmdBox, fmt::format("Quantity of register > {}", limit));
    return;
  }
  MarkCombo(*CmdBox, "");
  block->SetCmd(cmd);
  RebuildLabels();
}

// The pointer is taken before ownership moves into the list. The new block becomes the only
// selection, and the list is rebuilt under a signal blocker, so RefreshPanel is called directly to
// show it.
void TBlocksPanel::AddBlockButtonClick() {
  if (!FHooks.NewBlock || !FBlocks) return;
  std::unique_ptr<TBlock> made = FHooks.NewBlock();
  if (!made) return;
  if (auto* modbus = dynamic_cast<TModbusBlock*>(made.get())) modbus->SetFixed(true);
  TBlock* block = made.get();
  FBlocks->Add(std::move(made));
  FSelected = {block};
  FSelectedBlock = block;
  RebuildLabels();
  RefreshPanel();
}

// The selection is read afresh, so blocks picked since the last refresh are included. Nothing is
// removed unless the answer is yes.
void TBlocksPanel::RemoveBlockButtonClick() {
  if (!FBlocks) return;
  ReadSelection();
  if (FSelected.empty()) return;
  const std::string caption = FHooks.Caption ? FHooks.Caption() : std::string();
  if (UiServices().Prompts->Ask(caption, TPromptKind::pkQuestion, DELETE_BLOCKS_QUESTION,
                                TPromptButtons::pbYesNo) != TPromptAnswer::paYes)
    return;
  for (TBlock* block : FSelected) FBlocks->Remove(block);
  FSelected.clear();
  FSelectedBlock = nullptr;
  // With FSelected empty, the rebuilt list has nothing selected, so the panel is hidden.
  RebuildLabels();
  ReadSelection();
  RefreshPanel();
}

// Replanning can replace the device's blocks, so the list is filled again from scratch rather than
// relabelled.
void TBlocksPanel::RecalcBlocksButtonClick() {
  if (!FHooks.Recalc) return;
  FHooks.Recalc();
  FillList();
}

void TBlocksPanel::SetReadOnly(bool AReadOnly) {
  FReadOnly = AReadOnly;
  // The block list, its viewport and any widget inside it stay enabled, so blocks can still be
  // selected and looked at.
  for (QWidget* control : findChildren<QWidget*>())
    if (control != BlockListBox && control->parentWidget() != BlockListBox &&
        !BlockListBox->isAncestorOf(control))
      control->setEnabled(!AReadOnly);
  BlockListBox->setEnabled(true);
  // The refresh sets the enabled state of the name and range edits again from the selection and
  // the flag.
  RefreshPanel();
}

}  // namespace zorvu::gui
