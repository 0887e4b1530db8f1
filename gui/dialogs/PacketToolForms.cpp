/*
 * Builds one dialog class for four packet tools. The constructor picks the edits and buttons for
 * the tool and lays them out row by row in a two-column grid. Each button handler passes an edit's
 * text to the matching packettools function. A failed result shows an error box and changes no
 * field; a good one fills the data or packet edit, or the two CRC edits. Which edit pointers are
 * set depends on the tool, so each handler reads only edits its tool creates.
 */
#include "gui/dialogs/PacketToolForms.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "drivers/common/PacketTools.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/editors/EditHelpers.h"
#include "gui/main/UiServices.h"

namespace zorvu::gui {

namespace {

// Pairs a form's object name with its window caption.
struct TToolNames {
  const char* Name;
  const char* Caption;
};
// Indexed by the TPacketTool value, so its order has to match the enum: ptOwen, ptIEC61107,
// ptCryo, ptBetar.
constexpr TToolNames kTools[] = {{"OwenUtilsForm", "Протокол Овен"},
                                 {"IEC61107UtilsForm", "Протокол МЭК 61170"},
                                 {"CryoUtilsForm", "Cryopump Systems"},
                                 {"BetarUtilsForm", "Счетчики Бетар"}};

std::string Text(const QLineEdit* AEdit) { return AEdit->text().toStdString(); }
void SetText(QLineEdit* AEdit, const std::string& AText) { AEdit->setText(QString::fromStdString(AText)); }

}  // namespace

// Valid only for the four enum values, since the value indexes kTools directly.
const char* PacketToolCaption(TPacketTool ATool) { return kTools[static_cast<int>(ATool)].Caption; }

TPacketToolForm::TPacketToolForm(TPacketTool ATool, QWidget* AParent) : TModalForm(AParent), FTool(ATool) {
  setObjectName(kTools[static_cast<int>(ATool)].Name);
  setWindowTitle(QString::fromUtf8(PacketToolCaption(ATool)));
  FGrid = new QGridLayout(this);
  // Keeps the edit column at least 420 pixels wide, whatever the captions in column 0.
  FGrid->setColumnMinimumWidth(1, 420);
  switch (ATool) {
    case TPacketTool::ptOwen:
      FPacketEdit = AddEdit("OwenPacketEdit", "Пакет протокола Овен");
      AddButton("DecodeOwenPacketButton", "Проверить и расшифровать", &TPacketToolForm::DecodeOwenPacketButtonClick);
      FDataEdit = AddEdit("DataPacketEdit", "Пакет с данными");
      AddButton("EncodeDataButton", "Преобразовать в протокол Овен", &TPacketToolForm::EncodeDataButtonClick);
      // The CRC edits are read-only for the Owen and IEC tools and editable for the Cryo and Betar
      // tools.
      FPacketCRCEdit = AddEdit("PacketCRCEdit", "CRC из пакета", true);
      FCalcCRCEdit = AddEdit("CalcCRCEdit", "CRC расч.", true);
      break;
    case TPacketTool::ptIEC61107:
      FPacketEdit = AddEdit("IEC61107PacketEdit", "Пакет протокола МЭК 61107");
      // The IEC tool reuses the Owen decode handler, which chooses its parser by FTool. With no
      // encode button here, FDataEdit only receives output.
      AddButton("DecodeOwenPacketButton", "Проверить и расшифровать", &TPacketToolForm::DecodeOwenPacketButtonClick);
      FDataEdit = AddEdit("DataPacketEdit", "Пакет с данными");
      FPacketCRCEdit = AddEdit("PacketCRCEdit", "CRC из пакета", true);
      FCalcCRCEdit = AddEdit("CalcCRCEdit", "CRC расч.", true);
      break;
    case TPacketTool::ptCryo:
      FPacketEdit = AddEdit("PacketEdit", "Пакет");
      FHexEdit = AddEdit("HexPacketEdit", "HEX Пакет");
      AddButton("CalcButton", "Расчитать", &TPacketToolForm::CalcButtonClick);
      FPacketCRCEdit = AddEdit("PacketCRCEdit", "CRC из пакета");
      FCalcCRCEdit = AddEdit("CalcCRCEdit", "CRC расч.");
      // For Cryo the hex edit follows every change to the typed packet, through CryoHexPacket.
      QObject::connect(FPacketEdit, &QLineEdit::textChanged, this,
                       [this] { SetText(FHexEdit, packettools::CryoHexPacket(Text(FPacketEdit))); });
      break;
    // Betar creates no FPacketEdit or FDataEdit, and its calculation reads only the hex edit.
    case TPacketTool::ptBetar:
      FHexEdit = AddEdit("HexPacketEdit", "HEX Пакет");
      AddButton("CalcButton", "Расчитать", &TPacketToolForm::CalcButtonClick);
      FPacketCRCEdit = AddEdit("PacketCRCEdit", "CRC из пакета");
      FCalcCRCEdit = AddEdit("CalcCRCEdit", "CRC расч.");
      break;
  }
}

// Each call takes the next grid row, with the label in column 0 and the edit in column 1. The
// order of the calls therefore sets the order on screen.
QLineEdit* TPacketToolForm::AddEdit(const char* AName, const char* ACaption, bool AReadOnly) {
  auto* label = new QLabel(QString::fromUtf8(ACaption), this);
  auto* edit = new QLineEdit(this);
  edit->setObjectName(AName);
  edit->setReadOnly(AReadOnly);
  label->setBuddy(edit);
  FGrid->addWidget(label, FRow, 0);
  FGrid->addWidget(edit, FRow++, 1);
  return edit;
}

void TPacketToolForm::AddButton(const char* AName, const char* ACaption, void (TPacketToolForm::*AHandler)()) {
  QPushButton* button = NonDefaultButton(this, AName, ACaption);
  // The member pointer is captured by value, so this one lambda form serves every handler.
  QObject::connect(button, &QPushButton::clicked, this, [this, AHandler] { (this->*AHandler)(); });
  // Each button takes its own row, right-aligned under the edits.
  FGrid->addWidget(button, FRow++, 1, Qt::AlignRight);
}

// Succeeds at once for a good result; otherwise shows the result's Error text as an error with
// only OK.
bool TPacketToolForm::Shown(const packettools::TToolResult& AResult) {
  if (AResult.Ok()) return true;
  UiServices().Prompts->Ask(PacketToolCaption(FTool), TPromptKind::pkError, AResult.Error,
                                  TPromptButtons::pbOk);
  return false;
}

void TPacketToolForm::ShowCRCs(const packettools::TToolResult& AResult) {
  SetText(FPacketCRCEdit, AResult.PacketCRC);
  SetText(FCalcCRCEdit, AResult.CalcCRC);
}

void TPacketToolForm::DecodeOwenPacketButtonClick() {
  // Only ptOwen and ptIEC61107 create this button, so any tool other than ptOwen means IEC 61107
  // here.
  const packettools::TToolResult result = FTool == TPacketTool::ptOwen
                                              ? packettools::DecodeOwenPacket(Text(FPacketEdit))
                                              : packettools::DecodeIec61107Packet(Text(FPacketEdit));
  if (!Shown(result)) return;
  SetText(FDataEdit, result.Data);
  ShowCRCs(result);
}

void TPacketToolForm::EncodeDataButtonClick() {
  const packettools::TToolResult result = packettools::EncodeOwenData(Text(FDataEdit));
  // A good encoding replaces whatever is in the packet edit with the result's Data.
  if (Shown(result)) SetText(FPacketEdit, result.Data);
}

void TPacketToolForm::CalcButtonClick() {
  // Cryo computes from the typed packet and Betar from the hex edit.
  const packettools::TToolResult result = FTool == TPacketTool::ptCryo ? packettools::CalcCryoPacket(Text(FPacketEdit))
                                                                        : packettools::CalcBetarPacket(Text(FHexEdit));
  if (Shown(result)) ShowCRCs(result);
}

void ShowPacketTool(TPacketTool ATool, QWidget* AOwner) {
  // The form lives on the stack and is destroyed when ExecRegistered returns.
  TPacketToolForm form(ATool, AOwner);
  ExecRegistered(form);
}

}  // namespace zorvu::gui
