#pragma once
// The two windows the runner makes once and the main window shows without being modal: the
// devices of each channel, and the program's statistics.
#include <QtWidgets/QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/Guid.h"
#include "foundation/TimeUtils.h"

class QLabel;
class QTimer;
class QTreeWidget;

namespace zorvu::gui {

// A channel row's texts: name, host or port name, port.
struct TChannelRowTexts {
  std::string Name, Address, Port;
};
// The rows' order: by name or address without regard to the case of Latin letters, by port
// as integers (not a number counts as 0); other columns 0; ADesc negates.
int CompareChannelRows(const TChannelRowTexts& A, const TChannelRowTexts& B, int AColumn, bool ADesc);

class TDevicesToChannelsBindsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TDevicesToChannelsBindsForm(QWidget* AOwner = nullptr);
  void FillChannels();
  void ShowChannelDevices(const TGUID& AChannel);
  void SelectChannel(const TGUID& AChannel);
  // The channel list's header click: that column, the direction flipped.
  void SortByColumn(int AColumn);
  // The refreshes the main window calls after channels or devices changed.
  void ChannelsChanged() { FillChannels(); }
  void DevicesChanged();
  // A device's double-click: the main window goes to it.
  std::function<void(const void*)> OnGoToDevice;
  QTreeWidget& ChannelsView() const { return *FChannelsView; }
  QTreeWidget& DevicesListView() const { return *FDevicesListView; }

 private:
  void SortRows();
  void ChannelClicked();
  QTreeWidget* FChannelsView;
  QTreeWidget* FDevicesListView;
  TGUID FSelectedChannel{};
  bool FDescOrder = false;
  int FEditColIndex = 0;
};

// "%d д. %d ч. %d м. %d с." of a span in milliseconds.
std::string WorkTimeText(uint64_t AMs);

class TStatisticForm : public QDialog {
  Q_OBJECT
 public:
  explicit TStatisticForm(QWidget* AOwner = nullptr);
  void GetStatistic();
  QTimer& UpdateTimer() const { return *FUpdateTimer; }

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

 private:
  QLabel* Line(const char* AName);
  TDateTime FAppStartTime;
  // The monotonic clock at creation: the working time never jumps with the wall clock.
  uint64_t FStartWorkTick;
  QTimer* FUpdateTimer;
};

}  // namespace zorvu::gui
