#include "gui/main/RegsModel.h"

#include "model/DeviceProperties.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

namespace {

constexpr TDeviceColumn kTagColumns[] = {
    {"Тег", "Name", 200, true, false, dcvmBoth},
    {"Тип", "vTypeString", 70, true, false, dcvmBoth},
    {"Значение", "ValueAsString", 100, true, false, dcvmRun},
    {"Качество", "QualityAsString", 100, true, false, dcvmRun},
    {"Время", "UpdateTimeAsString", 100, true, false, dcvmRun},
    {"Доступ", "AccessTypeString", 100, false, false, dcvmEdit},
    {"MQTT брокер", "MQTTBroker", 50, false, true, dcvmEdit},
    {"MQTT топик", "MQTTTopic", 250, false, true, dcvmEdit},
    {"Однокр-й опрос", "PollOnce", 50, false, false, dcvmBoth},
    {"Описание", "Description", 250, true, false, dcvmBoth},
    {"FullName", "FullName", 250, true, false, dcvmEdit},
};

constexpr TDeviceColumn kDeviceColumns[] = {
    {"Устройство", "Name", 150, true, false, dcvmBoth},
    {"Тип", "DeviceTypeString", 50, true, false, dcvmBoth},
    {"ID", "IDString", 20, true, true, dcvmBoth},
    {"Основной канал", "Channel1Name", 100, true, true, dcvmEdit},
    {"Резервный канал", "Channel2Name", 100, true, true, dcvmEdit},
    {"Активный канал", "ActiveChannelName", 100, true, true, dcvmRun},
    {"MQTT брокер", "MQTTBroker", 100, true, false, dcvmBoth},
    {"Связь", "ConnectionString", 150, true, false, dcvmRun},
    {"Описание", "Description", 150, true, false, dcvmEdit},
    {"FullName", "FullName", 250, true, false, dcvmEdit},
};

class TBaseColumnSource : public IColumnSource {
 public:
  std::vector<TDeviceColumn> Columns(bool ATagList, int) const override {
    if (ATagList) return {std::begin(kTagColumns), std::end(kTagColumns)};
    return {std::begin(kDeviceColumns), std::end(kDeviceColumns)};
  }
};

}  // namespace

const IColumnSource& BaseColumnSource() {
  static const TBaseColumnSource source;
  return source;
}

std::vector<TDeviceColumn> BuildColumns(const IColumnSource& ASource, bool ATagList, int ADeviceType, bool ARunning,
                                        bool ALockedAndProtected) {
  std::vector<TDeviceColumn> shown;
  for (const TDeviceColumn& c : ASource.Columns(ATagList, ADeviceType)) {
    if (ARunning && c.ViewMode == dcvmEdit) continue;
    if (!ARunning && c.ViewMode == dcvmRun) continue;
    if (!c.Visible) continue;
    if (ALockedAndProtected && c.ConfigProtected) continue;
    shown.push_back(c);
  }
  return shown;
}

void TRegsModel::ShowTags(std::vector<TTag*> ATags, std::vector<TDeviceColumn> AColumns) {
  beginResetModel();
  FCellReads = 0;
  FHighestRow = -1;
  FTagList = true;
  FTags = std::move(ATags);
  FDevices.clear();
  FColumns = std::move(AColumns);
  endResetModel();
}

void TRegsModel::ShowDevices(std::vector<TDevice*> ADevices, std::vector<TDeviceColumn> AColumns) {
  beginResetModel();
  FCellReads = 0;
  FHighestRow = -1;
  FTagList = false;
  FDevices = std::move(ADevices);
  FTags.clear();
  FColumns = std::move(AColumns);
  endResetModel();
}

void TRegsModel::Clear() {
  beginResetModel();
  FCellReads = 0;
  FHighestRow = -1;
  FTags.clear();
  FDevices.clear();
  FColumns.clear();
  endResetModel();
}

TTag* TRegsModel::TagAt(int ARow) const {
  return FTagList && ARow >= 0 && ARow < static_cast<int>(FTags.size()) ? FTags[static_cast<size_t>(ARow)] : nullptr;
}

TDevice* TRegsModel::DeviceAt(int ARow) const {
  return !FTagList && ARow >= 0 && ARow < static_cast<int>(FDevices.size()) ? FDevices[static_cast<size_t>(ARow)]
                                                                            : nullptr;
}

int TRegsModel::FindTagRow(const TTag* ATag) const {
  for (size_t i = 0; i < FTags.size(); ++i)
    if (FTags[i] == ATag) return static_cast<int>(i);
  return -1;
}

void TRegsModel::SwapTagRows(int ARow1, int ARow2) {
  if (!TagAt(ARow1) || !TagAt(ARow2)) return;
  std::swap(FTags[static_cast<size_t>(ARow1)], FTags[static_cast<size_t>(ARow2)]);
  RefreshRows(std::min(ARow1, ARow2), std::max(ARow1, ARow2));
}

void TRegsModel::RefreshRows(int AFirst, int ALast) {
  if (AFirst < 0 || ALast < AFirst || FColumns.empty()) return;
  ALast = std::min(ALast, rowCount() - 1);
  if (ALast < AFirst) return;
  emit dataChanged(index(AFirst, 0), index(ALast, static_cast<int>(FColumns.size()) - 1));
}

int TRegsModel::rowCount(const QModelIndex& AParent) const {
  if (AParent.isValid()) return 0;
  return static_cast<int>(FTagList ? FTags.size() : FDevices.size());
}

int TRegsModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TRegsModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.column() >= static_cast<int>(FColumns.size())) return {};
  if (ARole == Qt::DisplayRole) {
    ++FCellReads;
    FHighestRow = std::max(FHighestRow, AIndex.row());
    const char* property = FColumns[static_cast<size_t>(AIndex.column())].PropertyName;
    try {
      if (TTag* tag = TagAt(AIndex.row())) return QString::fromStdString(tag->GetPropertyText(property));
      if (TDevice* device = DeviceAt(AIndex.row())) return QString::fromStdString(GetDevicePropertyText(*device, property));
    } catch (const std::exception&) {
      // A property that cannot be read shows empty; the other cells keep their columns.
    }
    return QString();
  }
  return {};
}

QVariant TRegsModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 ||
      ASection >= static_cast<int>(FColumns.size()))
    return {};
  return QString::fromUtf8(FColumns[static_cast<size_t>(ASection)].Name);
}

}  // namespace zorvu::gui
