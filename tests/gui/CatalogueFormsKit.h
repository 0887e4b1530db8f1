#pragma once
// What the catalogue device editors' tests share: the configuration file, an editor of a kind
// shown on a copy of a device, a device's settings as saved text, and the marks of a field.
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyle>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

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

inline std::string ReadWholeFile(const std::string& APath) {
  std::ifstream in(APath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline TDevice* FindDevice(TConfiguration& AConfig, const std::string& AFullName) {
  const int index = AConfig.DevicesList().FindDeviceByFullName(AFullName);
  return index < 0 ? nullptr : AConfig.DevicesList().GetDevice(index);
}

// The registered editor of the kind, shown (which fills it) on a copy of ASource when given.
template <class TForm>
std::unique_ptr<TForm> ShowDeviceEditor(TDeviceType AType, const TDevice* ASource = nullptr, bool AReadOnly = false) {
  std::unique_ptr<gui::TDeviceForm> form = gui::TDeviceForm::CreateDeviceForm(nullptr, AType, AReadOnly);
  auto* typed = dynamic_cast<TForm*>(form.get());
  if (!typed) qFatal("no such editor for kind %d", int(AType));
  form.release();
  std::unique_ptr<TForm> editor(typed);
  if (ASource) editor->Device().Assign(*ASource);
  editor->show();
  return editor;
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

inline QString MarkOf(QWidget* AEdit) { return AEdit->property(gui::CHECK_ERROR_PROPERTY).toString(); }
inline bool IsRed(QWidget* AEdit) { return AEdit->styleSheet().contains("red"); }

}  // namespace zorvu::guitest
