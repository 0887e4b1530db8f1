#pragma once
// What the catalogue device editors' tests share beside the device editors' kit: the
// configuration file, a device's settings as saved text, and the marks of a field.
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyle>
#include <memory>
#include <regex>
#include <string>

#include "ConfigKit.h"
#include "DeviceEditorsKit.h"
#include "GuiTestKit.h"
#include "gui/editors/EditorForms.h"
#include "model/Config.h"
#include "model/ConfigTree.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"

namespace zorvu::guitest {

inline std::string CatalogueConfigPath() {
  return std::string(ZORVU_SOURCE_DIR) + "/tests/unit/gui/configs/catalogue-editors.cfx";
}

// The device's settings as its file element holds them; enciphered passwords are left out,
// since their text differs at every save.
inline std::string SettingsText(const TDevice& ADevice) {
  TXmlConfig document;
  ADevice.SaveSettings(*document.GetRoot()->AppendNode("device"));
  const std::string path = TestFolder() + "/catalogue-settings.xml";
  document.Save(path);
  static const std::regex passwords(R"((userpassw|password|psw)="[^"]*")");
  return std::regex_replace(ReadWholeFile(path), passwords, "$1=\"*\"");
}

// The character a password edit shows for each of its characters.
inline int PasswordCharacter(QLineEdit& AEdit) {
  return AEdit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &AEdit);
}

inline bool IsRed(QWidget* AEdit) { return AEdit->styleSheet().contains("red"); }

}  // namespace zorvu::guitest
