#pragma once
// Asks which kind of OPC connection to add: "OPC DA" or "OPC UA".
#include <memory>

#include "gui/dialogs/ModalForm.h"

class QComboBox;

namespace zorvu {
class TOPCServerClient;
}

namespace zorvu::gui {

constexpr const char* SELECT_OPC_TYPE_CAPTION = "Тип OPC сервера";

class TSelectOPCTypeForm : public TModalForm {
  Q_OBJECT
 public:
  explicit TSelectOPCTypeForm(QWidget* AOwner = nullptr);
  // The dialog modally (registered while shown): on OK a new connection of the chosen kind with
  // its defaults, on Cancel none.
  static std::unique_ptr<TOPCServerClient> CreateOPCServerClient(QWidget* AOwner);

  QComboBox* ServerTypeBox;
};

}  // namespace zorvu::gui
