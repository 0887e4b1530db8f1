#pragma once
// The wait window of one browse of an outside OPC server: the connection's browse runs on a
// worker thread while the window's modal loop keeps the desktop alive. "Отмена" and any close
// (the close box, a start of polling closing the registered dialogs) cancel the browse; the
// window closes only when the task has ended, so the browse tree is never touched by two
// threads at once. An exception of the task is reported after the loop and reads as false.
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "gui/dialogs/ModalForm.h"

class QLabel;
class QPushButton;
class QTimer;

namespace zorvu {
class TOPCServerClient;
class TOPCItemsGroup;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* BROWSE_WAIT_CAPTION = "Чтение конфигурации OPC сервера";
constexpr const char* BROWSE_WAIT_TEXT = "Идет чтение конфигурации OPC сервера. Пожалуйста, подождите";

class TOPCUABrowseWaitForm : public TModalForm {
 public:
  // Main thread only. The connection's browse of the same name, behind the wait window.
  static bool BrowseOPCServer(QWidget* AOwner, TOPCServerClient& AServer, TOPCItemsGroup* AParent, bool AForce,
                              bool AFull, const std::string& APosition);
  static bool BrowseOPCServerRecursive(QWidget* AOwner, TOPCServerClient& AServer, TOPCItemsGroup* AParent,
                                       const std::string& APosition);

  TOPCUABrowseWaitForm(QWidget* AOwner, TOPCServerClient& AServer);
  ~TOPCUABrowseWaitForm() override;

  // Timer1's step: ends the window when the task has ended, else animates the label.
  void TimerTick();
  void CancelButtonClick();
  bool Finished() const { return FFinished; }
  QLabel& Label() const { return *WaitLabel; }

 protected:
  bool CanClose(int AResult) override;

 private:
  static bool Run(QWidget* AOwner, TOPCServerClient& AServer, std::function<bool()> ABrowse);
  void CancelOnce();

  TOPCServerClient* FServerClient;
  std::future<bool> FBrowseFuture;
  bool FFinished = false;
  bool FCancelled = false;
  uint64_t FTicks;
  uint8_t FStep = 0;
  QLabel* WaitLabel;
  QPushButton* CancelButton;
  QTimer* Timer1;
};

}  // namespace zorvu::gui
