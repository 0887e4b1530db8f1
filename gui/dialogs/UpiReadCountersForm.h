#pragma once
// TUpiReadCountersForm: reads a UPI concentrator's configuration with the counter reader and
// shows it as a tree of meters, groups and channels to check; "Добавить" marks the checked
// items Selected for the caller to turn into groups and tags. The reader works on a copy of
// the device taken when it starts, so it never reads settings the window's owner may change;
// what it read goes into the device's structure when it stops.
#include <memory>

#include "gui/dialogs/MainThreadCalls.h"
#include "gui/dialogs/ModalForm.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace zorvu {
class TUPIDevice;
class TUpiCountersReader;
class TUpiItem;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* UPI_COUNTERS_CAPTION = "Счетчики";

class TUpiReadCountersForm : public TModalForm {
  Q_OBJECT
 public:
  TUpiReadCountersForm(QWidget* AOwner, TUPIDevice& ADevice);
  ~TUpiReadCountersForm() override;

  QWidget *Panel1 = nullptr, *Panel2 = nullptr, *Panel3 = nullptr;
  QPushButton *UpdateDevicesButton = nullptr, *AddButton = nullptr;
  QTreeWidget* DevicesTreeView = nullptr;
  QSplitter* Splitter1 = nullptr;
  QGroupBox* SelectedChannelsGroupBox = nullptr;
  QTreeWidget* SelectedChannelsListView = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* StatusText = nullptr;
  QTimer* Timer1 = nullptr;

  bool Reading() const { return FReader != nullptr; }
  // The structure item a tree node shows (null for none).
  static TUpiItem* NodeItem(const QTreeWidgetItem& ANode);

  void UpdateDevicesButtonClick();
  void AddButtonClick();
  void Timer1Timer();

 protected:
  // Closed only while no reading runs; a start of polling stops the reading and closes.
  bool CanClose(int AResult) override;

 private:
  void BuildTree();
  void DevicesTreeViewCheckStateChanged(QTreeWidgetItem* ANode);
  void FillSelectedChannels();
  void StopReader();
  void ReaderError(const std::string& AText);

  TUPIDevice& FDevice;
  std::unique_ptr<TUPIDevice> FReadDevice;  // the copy the reader works on
  std::unique_ptr<TUpiCountersReader> FReader;
  TMainThreadCalls FCalls;
  bool FChecking = false;
};

// Runs the window registered with the dialog registry; true when it closed with "Добавить".
bool ShowUpiReadCountersForm(QWidget* AOwner, TUPIDevice& ADevice);

}  // namespace zorvu::gui
