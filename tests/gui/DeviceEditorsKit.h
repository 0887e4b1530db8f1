#pragma once
// What the device editors' tests share: their configuration file, lookups in it, an editor
// opened on a device or tag as the window would open it, and the system bus pointed at a
// test's own.
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "ConfigKit.h"
#include "GuiTestKit.h"
#include "foundation/Crypter.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/EditorForms.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::guitest {

// A saved file from its device list on, its passwords as plain text: the channels before it
// hold enciphered community strings, and every save enciphers afresh.
inline std::string WithoutCiphers(const std::string& AText);

inline std::string SavedDevices(const std::string& APath) {
  const std::string all = ReadWholeFile(APath);
  const size_t at = all.find("<devices");
  return at == std::string::npos ? std::string() : WithoutCiphers(all.substr(at));
}

// The file with the placeholder ports of the SEM-3 line (15506) and the ABAK+ line (15507)
// replaced by the peers' own.
inline std::string DeviceEditorsConfig(uint16_t ASem3Port = 15506, uint16_t AAbakPort = 15507) {
  std::string xml = ReadWholeFile(std::string(ZORVU_SOURCE_DIR) + "/tests/unit/gui/configs/device-editors.cfx");
  for (auto [from, to] : {std::pair<uint16_t, uint16_t>{15506, ASem3Port}, {15507, AAbakPort}}) {
    const std::string key = "port=\"" + std::to_string(from) + "\"";
    const size_t at = xml.find(key);
    if (at != std::string::npos) xml.replace(at, key.size(), "port=\"" + std::to_string(to) + "\"");
  }
  return xml;
}

// A saved configuration with its enciphered passwords and SNMP communities read back as their
// plain text: each save wraps them in fresh random GUIDs, so only the plain text compares.
inline std::string WithoutCiphers(const std::string& AText) {
  static const std::regex cipher("\\b(psw|userpassw|passw|password|readcomm|writecomm)=\"([^\"]*)\"");
  std::string result;
  auto rest = AText.cbegin();
  for (std::sregex_iterator it(AText.cbegin(), AText.cend(), cipher), end; it != end; ++it) {
    const std::smatch& found = *it;
    result.append(rest, found[0].first);
    result += found[1].str() + "=\"" + DecryptPassword(found[2].str()) + "\"";
    rest = found[0].second;
  }
  result.append(rest, AText.cend());
  return result;
}

// The device's tag editor on a copy of ATag (null: a new tag), shown.
template <class TForm>
std::unique_ptr<TForm> OpenTagEditor(TDevice& ADevice, TTag* ATag, bool AReadOnly = false) {
  std::string error;
  std::unique_ptr<gui::TTagForm> form = gui::TTagForm::CreateTagForm(nullptr, &ADevice, ATag, AReadOnly, error);
  auto* typed = dynamic_cast<TForm*>(form.get());
  if (!typed) return nullptr;
  form.release();
  if (ATag) typed->Tag().Assign(*ATag);
  typed->show();
  return std::unique_ptr<TForm>(typed);
}

// The registered editor of the kind as TForm, shown (which fills it) on a copy of ASource when
// given; null when the kind has another editor or none.
template <class TForm>
std::unique_ptr<TForm> OpenDeviceEditor(TDeviceType AType, const TDevice* ASource = nullptr, bool AReadOnly = false) {
  std::unique_ptr<gui::TDeviceForm> form = gui::TDeviceForm::CreateDeviceForm(nullptr, AType, AReadOnly);
  auto* typed = dynamic_cast<TForm*>(form.get());
  if (!typed) return nullptr;
  form.release();
  std::unique_ptr<TForm> editor(typed);
  if (ASource) editor->Device().Assign(*ASource);
  editor->show();
  return editor;
}

// As OpenDeviceEditor, for the tests that cannot go on without the editor.
template <class TForm>
std::unique_ptr<TForm> ShowDeviceEditor(TDeviceType AType, const TDevice* ASource = nullptr, bool AReadOnly = false) {
  std::unique_ptr<TForm> editor = OpenDeviceEditor<TForm>(AType, ASource, AReadOnly);
  if (!editor) qFatal("no such editor for kind %d", int(AType));
  return editor;
}

// The system bus of this process points at another address (a test's bus, or none) while it
// lives, so the service editor never asks the host's manager.
class TBusAddressScope {
 public:
  explicit TBusAddressScope(const std::string& AAddress) {
    if (const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS")) FOld = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", AAddress.c_str(), 1);
  }
  ~TBusAddressScope() {
    if (FOld)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", FOld->c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  TBusAddressScope(const TBusAddressScope&) = delete;
  TBusAddressScope& operator=(const TBusAddressScope&) = delete;

 private:
  std::optional<std::string> FOld;
};

// The refusal an edit shows (empty when none).
inline QString EditError(QWidget* AEdit) { return AEdit->property(gui::CHECK_ERROR_PROPERTY).toString(); }

}  // namespace zorvu::guitest
