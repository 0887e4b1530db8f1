#pragma once
// The longest line any SPbus model's catalogue puts into the tag editor's parameter or element
// list: where it is (model, channel kind, parameter) and which list shows it.
#include <QtCore/QString>
#include <QtWidgets/QComboBox>
#include <memory>

#include "drivers/logika/SpBusDevice.h"
#include "gui/editors/SpBusDeviceForm.h"
#include "gui/editors/SpParamTagForm.h"
#include "model/Config.h"

namespace zorvu::guitest {

struct TSpBusLongestLine {
  TDeviceType Kind = dtNone;
  TSpChannelType ChannelKind{};
  int32_t Param = -1;
  bool Element = false;  // in the element list of Param, else in the parameter list
  QString Line;
};

inline TSpBusLongestLine FindSpBusLongestLine() {
  TSpBusLongestLine longest;
  auto consider = [&longest](const TSpBusRowsList& ARows, TDeviceType AKind, TSpChannelType AChannel, bool AElement) {
    for (const auto& [line, row] : ARows) {
      const QString text = QString::fromStdString(line);
      if (text.size() <= longest.Line.size()) continue;
      longest = {AKind, AChannel, row->Param, AElement, text};
    }
  };
  for (TDeviceType kind : gui::SPBUS_EDITOR_TYPES) {
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(kind);
    const auto* spbus = dynamic_cast<const TSpBusDevice*>(device.get());
    if (!spbus) continue;
    for (const auto& [caption, channel] : spbus->GetChannelsList()) {
      const TSpBusRowsList params = spbus->GetParamsList(channel);
      consider(params, kind, channel, false);
      for (const auto& [line, row] : params) consider(spbus->GetSubParamsList(row->Param), kind, channel, true);
    }
  }
  return longest;
}

// Sets the tag editor's lists to the longest line; the list that holds it.
inline QComboBox* SelectLongestLine(gui::TSpParamTagForm& AForm, const TSpBusLongestLine& ALongest) {
  AForm.SpChannelTypeBox->setCurrentIndex(AForm.SpChannelTypeBox->findData(int(ALongest.ChannelKind)));
  AForm.SpParamBox->setCurrentIndex(AForm.SpParamBox->findData(ALongest.Param, Qt::UserRole));
  QComboBox* list = ALongest.Element ? AForm.IndexBox : AForm.SpParamBox;
  list->setCurrentIndex(list->findText(ALongest.Line));
  return list;
}

}  // namespace zorvu::guitest
