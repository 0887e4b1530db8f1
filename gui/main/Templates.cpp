// Device templates: the functions and the window's two commands.
#include "gui/main/Templates.h"

#include <fmt/format.h>

#include <stdexcept>

#include "foundation/Logs.h"
#include "foundation/XmlUtils.h"
#include "gui/main/MainForm.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/ConfigTree.h"
#include "model/DevicesUnit.h"
#include "model/ProgressUnit.h"

namespace zorvu::gui {

namespace {

// Counts elements named AName at any depth below ANode, not ANode itself; e.g.
// root>device>tags>tags counted from the document gives 2. Non-element children are skipped
// without descending.
unsigned CountElements(const pugi::xml_node& ANode, const char* AName) {
  unsigned count = 0;
  for (pugi::xml_node child = ANode.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) == AName) ++count;
    count += CountElements(child, AName);
  }
  return count;
}

// The progress window closes however the command ends.
struct TProgressScope {
  TProgressScope(const std::string& AText, uint32_t ASteps) { ShowProgress(AText, ASteps); }
  ~TProgressScope() { HideProgress(); }
};

// Both template commands share the filter and suffix; only the save or open mode differs.
TFileDialogOptions TemplateDialog(bool ASave) {
  TFileDialogOptions options;
  options.Filter = TEMPLATE_FILTER;
  options.DefaultSuffix = TEMPLATE_SUFFIX;
  options.Save = ASave;
  return options;
}

}  // namespace

void WriteDeviceTemplate(const TDevice& ADevice, const std::string& AFileName) {
  // Only the clone is changed, so the selected device keeps its channels and owner.
  std::unique_ptr<TDevice> clone = ADevice.CloneSelf();
  // Fresh channel identities that match no channel anywhere; no owner group.
  clone->SetChannel(0, nullptr);
  clone->SetChannel(1, nullptr);
  clone->SetOwner(nullptr);
  TXmlConfig document;
  // The device element goes under root, where ReadDeviceTemplate looks for it.
  clone->SaveSettings(*document.GetRoot()->AppendNode("device"));
  document.Save(AFileName);
}

TTemplateRead ReadDeviceTemplate(const std::string& AFileName) {
  TXmlDocument document;
  std::string error;
  // The loader's error text becomes the exception message.
  if (!LoadXmlFile(document, AFileName, &error)) throw std::runtime_error(error);
  TTemplateRead result;
  // Counted over the whole document before the device element is checked; the count sets the
  // progress steps.
  result.TagsElements = CountElements(document, "tags");
  pugi::xml_node device = document.child("root").child("device");
  if (!device) throw std::runtime_error("no device element");
  result.Keyword = GetXmlAttribute(device, "type", std::string());
  // An unknown keyword gives a null device, not an exception; the caller logs the keyword.
  result.Device = TConfiguration::CreateDevice(result.Keyword);
  if (result.Device) result.Device->LoadSettings(device);
  return result;
}

void TMainForm::SaveDeviceToTemplate() {
  TDevice* device = FSelection.Device;
  if (!device) return;
  // An empty path means the dialog was cancelled.
  const std::string path = UiServices().FileDialogs->ChooseFile(TemplateDialog(true));
  if (path.empty()) return;
  try {
    // The progress step count is the device's tag count.
    TProgressScope progress(TEMPLATE_SAVE_PROGRESS, static_cast<uint32_t>(device->Tags().Count()));
    WriteDeviceTemplate(*device, path);
  } catch (const std::exception& e) {
    AddLog(fmt::format("{}: {}", TEMPLATE_WRITE_FAILED_LOG, e.what()));
    ShowErrorBox(Caption(), TEMPLATE_WRITE_FAILED_TEXT);
  }
}

void TMainForm::AddDeviceFromTemplate() {
  const std::string path = UiServices().FileDialogs->ChooseFile(TemplateDialog(false));
  // The file dialog opens even in run mode, and the chosen path is then dropped.
  if (path.empty() || AppState().Running()) return;
  try {
    TTemplateRead read;
    {
      // Starts with zero steps; SetProgressStatus sets the tag-element count once the file is
      // read.
      TProgressScope progress(TEMPLATE_READ_PROGRESS, 0);
      read = ReadDeviceTemplate(path);
      SetProgressStatus(TEMPLATE_READ_PROGRESS, read.TagsElements);
      if (!read.Device) {
        AddLog(TEMPLATE_UNKNOWN_TYPE_LOG + read.Keyword);
        // Returning from inside the block still closes the progress window through
        // TProgressScope's destructor.
        return;
      }
    }
    // Runs after the block, so the progress window is already closed while the device is added.
    AddNewDevice(read.Device->DeviceType(), read.Device.get());
    NotifyDevicesChanged();
  } catch (const std::exception&) {
    AddLog(TEMPLATE_READ_FAILED_LOG);
    ShowErrorBox(Caption(), TEMPLATE_READ_FAILED_TEXT);
  }
}

}  // namespace zorvu::gui
