#pragma once
// A device's defaults for the MQTT binding of its new tags: the broker, auto-configuration and
// the topic naming, as controls bound to the device. The device MQTT frame and the MQTT device
// editor lay them out each their own way.
#include <QtCore/QObject>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QRadioButton;
class QWidget;

namespace zorvu {
class TDevice;
}

namespace zorvu::gui {

class TMQTTDeviceDefaults : public QObject {
  Q_OBJECT
 public:
  // The controls are made as children of AParent; laying them out moves them.
  TMQTTDeviceDefaults(QWidget* AParent, TDevice& ADevice);
  // The controls from the device; selecting writes nothing back.
  void ShowSettings();

  QComboBox* MQTTBrokersBox;
  QCheckBox* AutoConfigCheckBox;
  QGroupBox* TopicsGroupBox;
  QRadioButton* FullPathButton;
  QRadioButton* HashSummButton;
  QRadioButton* ManualButton;

 private:
  void BrokerChanged();

  TDevice& FDevice;
  bool FFilling = false;
};

}  // namespace zorvu::gui
