#pragma once
// The four packet tools of the "Утилиты" menu: a frame pasted as hex (or a cryopump command
// as typed) is decoded, encoded or checked by drivers/common/PacketTools, and the checksum
// found in the frame shown beside the computed one.
#include <string>

#include "gui/dialogs/ModalForm.h"

class QLineEdit;
class QGridLayout;

namespace zorvu::packettools {
struct TToolResult;
}

namespace zorvu::gui {

enum class TPacketTool { ptOwen, ptIEC61107, ptCryo, ptBetar };

class TPacketToolForm : public TModalForm {
 public:
  TPacketToolForm(TPacketTool ATool, QWidget* AParent = nullptr);
  TPacketTool Tool() const { return FTool; }
  // The buttons' handlers.
  void DecodeOwenPacketButtonClick();
  void EncodeDataButtonClick();
  void CalcButtonClick();

 private:
  QLineEdit* AddEdit(const char* AName, const char* ACaption, bool AReadOnly = false);
  void AddButton(const char* AName, const char* ACaption, void (TPacketToolForm::*AHandler)());
  // False (and the error box, titled with the tool's caption) for a failed result.
  bool Shown(const packettools::TToolResult& AResult);
  void ShowCRCs(const packettools::TToolResult& AResult);

  TPacketTool FTool;
  QGridLayout* FGrid;
  int FRow = 0;
  QLineEdit *FPacketEdit = nullptr, *FDataEdit = nullptr, *FHexEdit = nullptr, *FPacketCRCEdit = nullptr,
            *FCalcCRCEdit = nullptr;
};

// The tool's caption ("Протокол Овен" …).
const char* PacketToolCaption(TPacketTool ATool);
// Shows the tool modally, registered with the open dialogs while it runs.
void ShowPacketTool(TPacketTool ATool, QWidget* AOwner);

}  // namespace zorvu::gui
