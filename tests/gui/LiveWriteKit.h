#pragma once
// The user of a running window as the tests play it: a device found by full name, a tag's row
// selected in the list, and the value dialog filled and accepted.
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <functional>
#include <string>

#include "ConfigKit.h"
#include "gui/dialogs/ValueForm.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::guitest {

// Selects the device in the tree and the tag's row in the list.
inline bool SelectTag(gui::TMainForm& AForm, TDevice* ADevice, const std::string& ATagName) {
  AForm.GoToObject(ADevice);
  for (int row = 0; row < AForm.RegsModel().rowCount(); ++row)
    if (TTag* tag = AForm.GetItemTag(row); tag && tag->Name() == ATagName) {
      AForm.RegsView().selectRow(row);
      return true;
    }
  return false;
}

// Plays the user of the value dialog: types (or chooses) the text and presses OK.
struct TValueScript {
  int Runs = 0;
  QString Shown;
  std::function<int(QDialog&)> Type(const QString& AText, std::function<void()> AMeanwhile = {}) {
    return [this, AText, AMeanwhile](QDialog& ADialog) {
      ++Runs;
      auto& form = static_cast<gui::TValueForm&>(ADialog);
      Shown = form.ValEdit->isVisibleTo(&form) ? form.ValEdit->text() : form.ValBox->currentText();
      if (form.ValEdit->isVisibleTo(&form))
        form.ValEdit->setText(AText);
      else
        form.ValBox->setCurrentText(AText);
      if (AMeanwhile) AMeanwhile();
      return int(QDialog::Accepted);
    };
  }
};

}  // namespace zorvu::guitest
