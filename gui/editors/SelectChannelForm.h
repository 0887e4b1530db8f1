#pragma once
// The channel picker every device editor with a communication page docks: binds the edited
// device to a main and a reserve channel of the configuration (an SNMP device to SNMP
// channels only, any other device to the rest) and sets the channel switch mode. The "..."
// of a serial row edits the device's own line settings of that slot.
#include <functional>
#include <memory>
#include <vector>

#include "gui/editors/EmbeddedForm.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace zorvu {
class IDeviceChannel;
class TDevice;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* CHANNEL_NOT_USED_TEXT = "Не используется";

class TSelectChannelForm : public TEmbeddedForm {
  Q_OBJECT
 public:
  // Called with the channel now bound to the slot (null for none).
  using TChannelChangedEvent = std::function<void(IDeviceChannel* AChannel)>;

  TSelectChannelForm(QWidget* AParent, TDevice& ADevice, bool AReadOnly);
  ~TSelectChannelForm() override;

  // Offers the channels again and shows the device's bindings; runs whenever the frame is shown.
  void ShowSettings();
  // The channels offered, in configuration order.
  const std::vector<IDeviceChannel*>& Channels() const { return FChannels; }
  // The device's channel of a slot (0 main, 1 reserve); null for none.
  IDeviceChannel* SelectedChannel(int ASlot) const;
  TDevice& Device() const { return FDevice; }
  bool ReadOnly() const { return FReadOnly; }
  // A serial line channel: one whose device framing rides on a port ("RTU через TCP" is
  // offered for every other kind); false for null.
  static bool IsSerialChannel(const IDeviceChannel* AChannel);
  // "RTU через TCP" is offered for a channel that is there and is not a serial line.
  static bool OffersRTUOverIP(const IDeviceChannel* AChannel);
  static bool IsSNMPChannel(const IDeviceChannel* AChannel);

  TChannelChangedEvent OnMainChannelChangedEvent;
  TChannelChangedEvent OnResChannelChangedEvent;

  QLabel* Label2;
  QComboBox* ChannelsBox;
  QPushButton* ConnectionButton;
  QLabel* Label3;
  QComboBox* ResChannelsBox;
  QPushButton* ResConnectionButton;
  QLabel* SwitchLabel;
  QComboBox* SwitchModeBox;

 signals:
  // Beside the events: a slot's binding changed through its box.
  void ChannelChanged(int ASlot, zorvu::IDeviceChannel* AChannel);

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  struct TChannelInfo {
    int FIndex;
    QComboBox* FChannelBox;
    QPushButton* FConnectionButton;
    QLabel* FChannelLabel;
  };
  void ChannelBoxChanged(int ASlot);
  void ConnectionButtonClick(int ASlot);
  void SetSwitchVisible(bool AVisible);
  bool Offered(const IDeviceChannel* AChannel) const;

  TDevice& FDevice;
  std::vector<IDeviceChannel*> FChannels;  // not owned
  std::vector<std::unique_ptr<TChannelInfo>> FInfoList;
  bool FReadOnly;
  bool FFilling = false;
};

}  // namespace zorvu::gui
