#pragma once
// Device templates (".tmpl"): one device written through its own SaveSettings under "root", in
// the configuration file's layout (UTF-8 with a byte-order mark, CR LF, no declaration), without
// an owner group and bound to no channel; passwords stay as the device writes them into a
// configuration, enciphered. The functions run without a window; the window's commands wrap them.
#include <memory>
#include <string>

namespace zorvu {
class TDevice;
}

namespace zorvu::gui {

constexpr const char* TEMPLATE_FILTER = "Шаблон устройства (*.tmpl)";
constexpr const char* TEMPLATE_SUFFIX = "tmpl";
constexpr const char* TEMPLATE_SAVE_PROGRESS = "Сохранение конфигурации устройства в шаблон";
constexpr const char* TEMPLATE_READ_PROGRESS = "Чтение конфигурации из шаблона";
constexpr const char* TEMPLATE_UNKNOWN_TYPE_LOG = "неизвестный тип устройства: ";
constexpr const char* TEMPLATE_READ_FAILED_LOG = "Не удалось открыть шаблон устройства";
constexpr const char* TEMPLATE_READ_FAILED_TEXT = "Не удалось открыть шаблон устройства!";
constexpr const char* TEMPLATE_WRITE_FAILED_LOG = "Не удалось сохранить шаблон устройства";
constexpr const char* TEMPLATE_WRITE_FAILED_TEXT = "Не удалось сохранить шаблон устройства!";

// Writes a clone of the device (the device itself is not touched); raises when the file
// cannot be written.
void WriteDeviceTemplate(const TDevice& ADevice, const std::string& AFileName);

struct TTemplateRead {
  std::unique_ptr<TDevice> Device;  // null: the type keyword names no device kind
  std::string Keyword;              // the "type" attribute (empty when missing)
  unsigned TagsElements = 0;        // the elements named "tags" anywhere in the file
};
// Reads a template; raises for a file that is not well-formed or lacks "root" or "device".
TTemplateRead ReadDeviceTemplate(const std::string& AFileName);

}  // namespace zorvu::gui
