#pragma once
// The read-block list of a device editor and the settings of the selected blocks. Every change
// goes into the device's blocks at once. The shared settings (periods, tries, wait, polling,
// OPC access) serve every block; with AModbusRange the panel also edits the address range,
// read command and "fixed" flag of Modbus blocks. The hooks give the adding, planning and
// default-following that a device offers; unset hooks leave their buttons out.
#include <QtWidgets/QGroupBox>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zorvu {
class TBlock;
class TBlocksList;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* DELETE_BLOCKS_QUESTION = "Вы действительно хотите удалить выбранные блоки?";
constexpr const char* BLOCK_PERIOD_ERROR = "Период опроса не может быть менее 1 мс";
constexpr const char* BLOCK_TRY_COUNT_ERROR = "Количество отказов не может быть менее 1";
constexpr const char* BLOCK_TRY_DELAY_ERROR = "Ожидание после отказа не может быть менее 0 мс";

// The editors' own number checks: a text that is no integer shows the conversion's message, a
// value below AMin ABelowMessage, one above AMax AAboveMessage (or the range); the edit turns
// red with the message as hint and keeps its font colour. True with AValue set.
bool CheckOwnRange(QLineEdit& AEdit, int64_t& AValue, int64_t AMin, int64_t AMax, const char* ABelowMessage,
                   const char* AAboveMessage = nullptr);

struct TBlocksPanelHooks {
  // "Добавить": a new block with the device's defaults (it is then made fixed and appended).
  std::function<std::unique_ptr<TBlock>()> NewBlock;
  // "Пересчитать блоки опроса": replans the device's blocks.
  std::function<void()> Recalc;
  // After a successful change of a selected block's period, tries, wait or flags.
  std::function<void(const TBlock&)> SettingsChanged;
  // The title of the delete question.
  std::function<std::string()> Caption;
};

class TBlocksPanel : public QGroupBox {
 public:
  TBlocksPanel(QWidget* AParent, TBlocksPanelHooks AHooks, bool AModbusRange);

  // The blocks edited from now on (null: none); the list is filled, the first block selected.
  void SetBlocks(TBlocksList* ABlocks);
  void FillList();
  // Everything but the block list follows the flag; the list stays usable for looking.
  void SetReadOnly(bool AReadOnly);

  void AddBlockButtonClick();
  void RemoveBlockButtonClick();
  void RecalcBlocksButtonClick();

  TBlock* SelectedBlock() const { return FSelectedBlock; }
  const std::vector<TBlock*>& Selected() const { return FSelected; }

  QListWidget* BlockListBox;
  QPushButton* AddBlockButton;
  QPushButton* RemoveBlockButton;
  QPushButton* RecalcBlocksButton;
  QWidget* BlockPanel;
  QLineEdit* BlockNameEdit;
  QLineEdit* StartRegEdit = nullptr;
  QLineEdit* EndRegEdit = nullptr;
  QLineEdit* CountEdit = nullptr;
  QComboBox* CmdBox = nullptr;
  QLineEdit* PeriodEdit;
  QLineEdit* ResPeriodEdit;
  QCheckBox* EnableBlockCheckBox;
  QLineEdit* TryCountEdit;
  QLineEdit* TryDelayEdit;
  QCheckBox* FixedBlockCheckBox = nullptr;
  QCheckBox* EnableOPCCheckBox;

 protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;

 private:
  void ReadSelection();
  void RefreshPanel();
  void RebuildLabels();
  std::string Label(const TBlock& ABlock) const;
  void ConnectHandlers();
  void DisconnectHandlers();
  // One shared setting of every selected block; the device's defaults follow the shown block.
  void ChangeNumber(QLineEdit& AEdit, const TSettingRange& ARange, const char* AMessage,
                    const std::function<void(TBlock&, uint32_t)>& ASet);
  void ChangeFlag(const std::function<void(TBlock&)>& ASet);
  void SettingsChanged();
  // The address range: start, end or count through the block's setters.
  void RangeChanged(QLineEdit& AEdit);
  void CmdChanged();
  void NameChanged();

  TBlocksPanelHooks FHooks;
  bool FModbusRange;
  bool FReadOnly = false;
  TBlocksList* FBlocks = nullptr;
  TBlock* FSelectedBlock = nullptr;
  std::vector<TBlock*> FSelected;
  std::vector<QMetaObject::Connection> FHandlers;
  // Set while one range edit writes into the others.
  bool Editing = false;
};

}  // namespace zorvu::gui
