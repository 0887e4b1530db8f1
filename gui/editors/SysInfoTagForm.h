#pragma once
// TSysInfoTagForm: the host information device's tag editor, the catalogue tag editor with a
// drive or adapter box and a unit box. Drives are the host's mount points, read once when
// the form is made (an editable list: any text is stored); adapters come from the adapter
// registry at each showing.
#include <string>
#include <vector>

#include "gui/editors/ParamTagEditorBase.h"
#include "platform/HostInfo.h"

namespace zorvu {
class TSysInfoTag;
}

namespace zorvu::gui {

class TSysInfoTagForm : public TParamTagEditorBase {
  Q_OBJECT
 public:
  explicit TSysInfoTagForm(QWidget* AOwner);
  ~TSysInfoTagForm() override;

  QLabel *DiskNameLabel = nullptr, *UnitTypeLabel = nullptr;
  QComboBox *DiskBox = nullptr, *UnitTypeComboBox = nullptr;

  TSysInfoTag& SysInfoTag() const;
  const std::vector<std::string>& Drives() const { return FDrives; }
  const std::vector<std::string>& Adapters() const { return FAdapters; }

 protected:
  void BeforeShow() override;
  void ShowExtras(const TParamInfo* AParam, bool ABound) override;

 private:
  void DiskTextChanged(const QString& AText);

  std::vector<std::string> FDrives;
  std::vector<std::string> FAdapters;
  bool FExtrasFilling = false;
};

}  // namespace zorvu::gui
