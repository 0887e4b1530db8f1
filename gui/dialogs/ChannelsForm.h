#pragma once
// The channels editor: the configuration's channels as clones, created by kind, duplicated,
// deleted, and edited one or several of a kind at a time. Nothing reaches the configuration
// before OK; ShowChannelsForm hands the list back then, and only while polling is stopped.
#include <memory>
#include <vector>

#include "gui/dialogs/ModalForm.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace zorvu {
class TChannel;
class TChannelsList;
class TConfiguration;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* CHANNELS_CAPTION = "Каналы связи";
constexpr const char* DELETE_CHANNELS_QUESTION = "Вы действительно хотите удалить выбранные каналы?";
constexpr const char* CHANNEL_NAME_HINT = "Уникальное название канала связи";
constexpr const char* CHANNEL_NAME_INVALID = "Недопустимое имя канала связи";
constexpr const char* CHANNEL_NAME_EXISTS = "Канал с таким именем уже существует";
constexpr const char* INACTIVE_TIME_ERROR = "Время неактивности должно быть больше таймаута";

class TCreateChannelForm : public TModalForm {
 public:
  explicit TCreateChannelForm(QWidget* AParent = nullptr);
  QComboBox* ChannelTypeBox;
};

class TChannelsForm : public TModalForm {
 public:
  explicit TChannelsForm(QWidget* AParent = nullptr);
  ~TChannelsForm() override;

  // Showing: the port list, every control hidden, a clone of each channel of the
  // configuration (identity kept), the first line selected.
  void ShowChannels(const TConfiguration* AConfig);
  // Appends the channel (named "Канал №n" when it has no name) and its line; clears the selection.
  QTreeWidgetItem* AddChannel(std::unique_ptr<TChannel> AChannel);
  // The edited channels in the order they entered the dialog, taken out of it.
  std::vector<std::unique_ptr<TChannel>> TakeChannels();
  const std::vector<TChannel*>& Channels() const;
  const std::vector<TChannel*>& SelectedChannels() const { return FSelectedChannels; }
  TChannel* SelectedChannel() const { return FSelectedChannel; }

  void AddButtonClick();
  void DeleteButtonClick();
  void DuplicateClick();
  void SortByColumn(int AColumn);

 protected:
  // The Delete key on the list deletes.
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;
  // OK is refused while a shown number field holds a refused number (then shown and focused).
  bool CanClose(int AResult) override;

 private:
  QLineEdit* LabelledEdit(QWidget* AParent, const char* AName, const char* ACaption, const char* AHint = nullptr);
  QComboBox* LabelledBox(QWidget* AParent, const char* AName, const char* ACaption,
                         std::initializer_list<const char*> AItems);
  QCheckBox* CheckBox(QWidget* AParent, const char* AName, const char* ACaption);
  void CreateControls();
  void ConnectControls();
  void SelectionChanged();
  // The lines of the channels shown before, selected again without a word to the handlers.
  void KeepShownChannels();
  void HideSettings();
  void ShowSettings();
  void FillLine(QTreeWidgetItem* AItem);
  void RewriteSelectedLines();
  void Sort();
  void UpdateSNMPVersion();
  void NameEdited();
  bool CheckInactiveTime(bool AStore);
  void EnableOPCClicked();
  // Writes into every selected channel of the kind.
  template <class TKind, class F>
  void ForSelected(F AWrite);
  // A number field of the dialog's rule; ports with their 16-bit range.
  void NumberEdited(QLineEdit* AEdit, bool APort, void (*AWrite)(TChannel&, uint32_t));

  std::unique_ptr<TChannelsList> FChannels;  // not owning: the form frees what is left
  std::vector<TChannel*> FSelectedChannels;
  TChannel* FSelectedChannel = nullptr;
  QTreeWidgetItem* FSelectedItem = nullptr;
  int FEditColIndex = 0;
  bool FDescOrder = false;
  bool FFilling = false;

  QTreeWidget* FView;
  QLineEdit* FNameEdit;
  QCheckBox *FEnableOPCBox, *FEnableDevicesBox;
  QLabel* FDescriptionLabel;
  QPlainTextEdit* FDescriptionMemo;
  QWidget *FTimeoutPanel, *FSerialPanel, *FEthernetPanel, *FEthernetServerPanel, *FSNMPPanel;
  QLineEdit *FTimeoutEdit, *FDelayEdit, *FIntervalEdit;
  QComboBox *FComPortBox, *FSpeedBox, *FByteSizeBox, *FParityBox, *FStopBitsBox, *FDTRBox, *FRTSBox;
  QCheckBox *FCTSBox, *FDSRBox, *FSerialCloseCheckBox;
  QLineEdit *FIPEdit, *FPortEdit, *FReconnectEdit, *FClientInactiveTimeEdit;
  QCheckBox *FIPv6CheckBox, *FEthernetCloseCheckBox, *FEthernetPingBox;
  QLineEdit *FServerPortEdit, *FInactivePeriodEdit;
  QLineEdit *FIPEditSNMP, *FPortEditSNMP, *FCommunityReadEdit, *FCommunityWriteEdit, *FSNMPUserEdit,
      *FSNMPPasswordEdit, *FSNMPCryptPasswordEdit;
  QComboBox *FSNMPProtocolBox, *FSNMPCryptTypeBox, *FSNMPAutorizationBox, *FSNMPCryptBox;
  QCheckBox* FSNMPPIngBox;
};

// The "Каналы" command: the dialog modally; after OK and while polling is stopped the
// configuration takes the edited channels and the devices bind theirs again. True when it did.
bool ShowChannelsForm(QWidget* AOwner);
// The hand-back alone: false (nothing changed) while polling runs.
bool ApplyChannels(TChannelsForm& AForm, TConfiguration& AConfig);

}  // namespace zorvu::gui
