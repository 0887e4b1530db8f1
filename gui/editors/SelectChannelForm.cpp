/*
 * Implements the channel picker declared in the header. The constructor builds two identical rows
 * (main and reserve) whose position in FInfoList is also the device's channel slot. ShowSettings
 * rebuilds the offered list and both boxes from the configuration with FFilling set, so the box
 * signals it triggers do not write the device. After that, each user pick goes through
 * ChannelBoxChanged, which rebinds the slot, updates the "..." button and the switch row, then
 * fires the slot's event and the ChannelChanged signal.
 */
#include "gui/editors/SelectChannelForm.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "channels/ComPort.h"
#include "channels/SNMPChannel.h"
#include "drivers/equipment/snmp/SnmpDevice.h"
#include "gui/editors/DeviceCommPortForm.h"
#include "gui/main/QtText.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

TSelectChannelForm::TSelectChannelForm(QWidget* AParent, TDevice& ADevice, bool AReadOnly)
    : TEmbeddedForm(AParent), FDevice(ADevice), FReadOnly(AReadOnly) {
  setObjectName("SelectChannelForm");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  // Builds one row. The slot is the row count before the push, so the first call gets slot 0 and
  // the second gets slot 1. The call order therefore decides which row is main and which is
  // reserve.
  auto row = [&](int ARow, const char* ALabel, const char* ABox, const char* AButton, const char* ACaption) {
    auto* label = new QLabel(Q(ACaption), this);
    label->setObjectName(ALabel);
    auto* box = new QComboBox(this);
    box->setObjectName(ABox);
    box->setMinimumWidth(200);
    auto* button = new QPushButton(Q("..."), this);
    button->setObjectName(AButton);
    button->setAutoDefault(false);
    button->setFixedWidth(28);
    label->setBuddy(box);
    grid->addWidget(label, ARow, 0);
    grid->addWidget(box, ARow, 1);
    grid->addWidget(button, ARow, 2);
    const int slot = static_cast<int>(FInfoList.size());
    box->setProperty("slot", slot);
    button->setProperty("slot", slot);
    FInfoList.push_back(std::make_unique<TChannelInfo>(TChannelInfo{slot, box, button, label}));
    // The slot is captured by value, so each box and button always reports its own row.
    connect(box, &QComboBox::currentIndexChanged, this, [this, slot] {
      if (!FFilling) ChannelBoxChanged(slot);
    });
    connect(button, &QPushButton::clicked, this, [this, slot] { ConnectionButtonClick(slot); });
  };
  row(0, "Label2", "ChannelsBox", "ConnectionButton", "Основной канал");
  row(1, "Label3", "ResChannelsBox", "ResConnectionButton", "Резервный канал");
  Label2 = FInfoList[0]->FChannelLabel;
  ChannelsBox = FInfoList[0]->FChannelBox;
  ConnectionButton = FInfoList[0]->FConnectionButton;
  Label3 = FInfoList[1]->FChannelLabel;
  ResChannelsBox = FInfoList[1]->FChannelBox;
  ResConnectionButton = FInfoList[1]->FConnectionButton;
  SwitchLabel = new QLabel(Q("Режим переключения каналов"), this);
  SwitchLabel->setObjectName("SwitchLabel");
  SwitchModeBox = new QComboBox(this);
  SwitchModeBox->setObjectName("SwitchModeBox");
  // The item index is cast straight to TChannelSwitch, so these items must stay in the enum's
  // order.
  SwitchModeBox->addItems({Q("Ручное переключение"), Q("Автоматически без возврата"), Q("Автоматически с возвратом")});
  SwitchLabel->setBuddy(SwitchModeBox);
  grid->addWidget(SwitchLabel, 2, 0);
  grid->addWidget(SwitchModeBox, 2, 1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(3, 1);
  connect(SwitchModeBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    // An index of -1 (no item selected) is skipped so that it is never cast into a switch mode.
    if (!FFilling && AIndex >= 0) FDevice.SetChanelSwitch(static_cast<TChannelSwitch>(AIndex));
  });
}

TSelectChannelForm::~TSelectChannelForm() = default;

bool TSelectChannelForm::IsSerialChannel(const IDeviceChannel* AChannel) {
  return dynamic_cast<const TSerialChannel*>(AChannel) != nullptr;
}

bool TSelectChannelForm::OffersRTUOverIP(const IDeviceChannel* AChannel) {
  return AChannel && !IsSerialChannel(AChannel);
}

bool TSelectChannelForm::IsSNMPChannel(const IDeviceChannel* AChannel) {
  return dynamic_cast<const TSNMPChannel*>(AChannel) != nullptr;
}

// An SNMP device is offered only SNMP channels, and any other device only non-SNMP ones; a null
// channel counts as non-SNMP.
bool TSelectChannelForm::Offered(const IDeviceChannel* AChannel) const {
  const bool snmpDevice = dynamic_cast<const TSNMPDevice*>(&FDevice) != nullptr;
  return IsSNMPChannel(AChannel) == snmpDevice;
}

IDeviceChannel* TSelectChannelForm::SelectedChannel(int ASlot) const { return FDevice.GetChannel(ASlot); }

// The settings are refreshed before the base show, so the frame never appears with stale boxes.
void TSelectChannelForm::showEvent(QShowEvent* AEvent) {
  ShowSettings();
  TEmbeddedForm::showEvent(AEvent);
}

void TSelectChannelForm::SetSwitchVisible(bool AVisible) {
  SwitchModeBox->setVisible(AVisible);
  SwitchLabel->setVisible(AVisible);
}

void TSelectChannelForm::ShowSettings() {
  FFilling = true;
  FChannels.clear();
  if (TConfiguration* config = GetConfiguration()) {
    IConfigChannels& channels = config->Channels();
    for (int i = 0; i < channels.Count(); ++i)
      if (IDeviceChannel* channel = channels.GetChannel(i); channel && Offered(channel)) FChannels.push_back(channel);
  }
  // Item 0 of each box is the "not used" entry, and item k is FChannels[k-1]. With FChannels {A,
  // B} and the slot bound to B, the loop leaves position at 2.
  for (const auto& info : FInfoList) {
    QComboBox& box = *info->FChannelBox;
    box.clear();
    box.addItem(Q(CHANNEL_NOT_USED_TEXT));
    for (IDeviceChannel* channel : FChannels) box.addItem(QString::fromStdString(channel->Name()));
    IDeviceChannel* bound = FDevice.GetChannel(info->FIndex);
    int position = 0;
    for (size_t i = 0; bound && i < FChannels.size(); ++i)
      if (FChannels[i] == bound) position = static_cast<int>(i) + 1;
    // A channel that is gone, or of the other kind, is not kept in the edited copy.
    if (position == 0) FDevice.SetChannel(info->FIndex, nullptr);
    box.setCurrentIndex(position);
    info->FConnectionButton->setVisible(position > 0 && IsSerialChannel(FDevice.GetChannel(info->FIndex)));
  }
  // The switch row is shown only when a reserve channel is still bound after pruning.
  SetSwitchVisible(FDevice.GetChannel(1) != nullptr);
  SwitchModeBox->setCurrentIndex(static_cast<int>(FDevice.ChanelSwitch()));
  // findChildren is recursive, so every control in the frame follows the read-only flag.
  for (QWidget* control : findChildren<QWidget*>()) control->setEnabled(!FReadOnly);
  FFilling = false;
}

// Index 0 unbinds the slot. Index k in 1..FChannels.size() binds FChannels[k-1]. Any other index
// leaves the binding as it was, but the events still fire with the current binding.
void TSelectChannelForm::ChannelBoxChanged(int ASlot) {
  const TChannelInfo& info = *FInfoList[static_cast<size_t>(ASlot)];
  info.FConnectionButton->hide();
  SetSwitchVisible(false);
  const int index = info.FChannelBox->currentIndex();
  if (index == 0) {
    FDevice.SetChannel(ASlot, nullptr);
  } else if (index > 0 && index <= static_cast<int>(FChannels.size())) {
    // Only after a real pick can the switch reappear, and only when both boxes show a channel.
    SetSwitchVisible(ChannelsBox->currentIndex() > 0 && ResChannelsBox->currentIndex() > 0);
    IDeviceChannel* channel = FChannels[static_cast<size_t>(index) - 1];
    FDevice.SetChannel(ASlot, channel);
    if (IsSerialChannel(channel)) {
      info.FConnectionButton->show();
      // The slot's own port settings are handed to the channel's CopySerialLineSettings whenever a
      // serial channel is picked.
      channel->CopySerialLineSettings(FDevice.OwnPortSettings(ASlot));
    }
  }
  IDeviceChannel* bound = FDevice.GetChannel(ASlot);
  const TChannelChangedEvent& event = ASlot == 0 ? OnMainChannelChangedEvent : OnResChannelChangedEvent;
  if (event) event(bound);
  emit ChannelChanged(ASlot, bound);
}

void TSelectChannelForm::ConnectionButtonClick(int ASlot) {
  // The port dialog is parented to the top-level window, not to the frame.
  TDeviceCommPortForm::Execute(window(), FDevice, ASlot);
}

}  // namespace zorvu::gui
