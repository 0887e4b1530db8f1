#pragma once
// TAbakDeviceForm: the device editor of the ABAK+ flow computer: Modbus settings, the
// parameter-base version it uses, and the reading of a new base out of the device on the
// loader thread. The loader works on a copy of the device taken when the reading starts, so
// the user's later edits never reach a running reading; a start of polling stops the reading,
// waits for it and closes the editor with Cancel, which the user's own close cannot.
#include <memory>

#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QTabWidget;
class QTimer;

namespace zorvu {
class IDeviceChannel;
class TAbakDevice;
class TAbakXparamsLoader;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* ABAK_READ_BASE_TEXT = "Прочитать базу параметров";
constexpr const char* ABAK_STOP_READING_TEXT = "Остановить чтение базы параметров";
constexpr const char* ABAK_READ_PAGES_TEXT = "Остановить чтение базы параметров (стр. {} из {})";
constexpr const char* ABAK_BASE_CAPTION = "База параметров";
constexpr const char* ABAK_BASE_READ_TEXT = "База параметров успешно прочитана!";
constexpr const char* ABAK_BASE_FAILED_TEXT = "Ошибка чтения базы параметров!";
constexpr const char* ABAK_NO_BASE_TEXT = "Не выбрана база параметров ИВК Абак!";
constexpr const char* ABAK_REGS_BREAK_TEXT = "Разрыв в регистрах должен быть от 1 до 125 включительно";

class TAbakDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  explicit TAbakDeviceForm(QWidget* AOwner);
  ~TAbakDeviceForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *TabSheet1 = nullptr, *TabSheet3 = nullptr, *TabSheet2 = nullptr;
  QLineEdit *IDEdit = nullptr, *DeviceNameEdit = nullptr, *DescrEdit = nullptr;
  QCheckBox *EnableBlockCheckBox = nullptr, *EnableOPCCheckBox = nullptr, *WritePollBox = nullptr;
  QGroupBox* XParamsGroupBox = nullptr;
  QComboBox* BaseComboBox = nullptr;
  QCheckBox* NotUseFTPBox = nullptr;
  QPushButton* ReadBaseButton = nullptr;
  QCheckBox* EnablePollWithoutOPCCheckBox = nullptr;
  QLineEdit *ContractHourEdit = nullptr, *ArchiveRecordTimeEdit = nullptr;
  QComboBox* AllTagsComboBox = nullptr;
  QLineEdit* RegsCountEdit = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QCheckBox *RTUOverIPCheckBox = nullptr, *ResRTUOverIPCheckBox = nullptr;
  QWidget* SelectChannelsPanel = nullptr;
  QLineEdit *TryCountEdit = nullptr, *TryDelayEdit = nullptr, *PeriodEdit = nullptr, *ResPeriodEdit = nullptr;
  QLineEdit* RegsBreakEdit = nullptr;
  QTimer* CheckTimer = nullptr;

  TAbakDevice& AbakDevice() const;
  bool Reading() const { return FXparamsLoader != nullptr; }
  // Tests move the loader's FTP port off the device's own (0: the device's).
  void SetLoaderFtpPort(uint16_t APort) { FLoaderFtpPort = APort; }

  void ReadBaseButtonClick();
  void CheckTimerTimer();

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return SelectChannelsPanel; }
  QWidget* GetMQTTParent() override { return TabSheet2; }
  void CreateEditedDevice(TDeviceType AType) override;
  QWidget* CreateChannelsFrame(bool AReadOnly) override;
  bool CanClose(int AResult) override;

 private:
  void FillBaseList();
  void BaseComboBoxChange();
  void UpdateLoaderControls();
  void MainChannelChanged(const IDeviceChannel* AChannel);
  void ResChannelChanged(const IDeviceChannel* AChannel);
  void RegsBreakEditChange();
  void StartReading();
  void StopReading();

  std::unique_ptr<TAbakXparamsLoader> FXparamsLoader;
  std::unique_ptr<TDevice> FLoaderDevice;  // the copy the loader reads with
  bool FManualStop = false;
  bool FFilling = false;
  uint16_t FLoaderFtpPort = 0;
};

void RegisterAbakDeviceForm();

}  // namespace zorvu::gui
