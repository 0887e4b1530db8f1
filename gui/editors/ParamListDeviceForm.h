#pragma once
// TParamListDeviceForm: the one device editor of the kinds whose tags bind to a fixed
// parameter list (Pulsar meters and the Modbus pulse counter, OWEN TRM138, Televac gauges,
// the KDCP-IC cryopump, Betar). What differs by kind is a row of TParamListMember; the OWEN
// address size and the Pulsar Modbus channel count, "RTU через TCP" and block size are the
// rows' own controls, shown only for their kind.
#include <cstdint>
#include <vector>

#include "drivers/flow/pulsar/PulsarModbusCounter.h"
#include "gui/editors/CatalogueDeviceForm.h"

class QRadioButton;

namespace zorvu::gui {

enum class TParamListExtras { None, OwenAddress, PulsarModbus };

struct TParamListMember {
  TDeviceType Kind;
  const char* FormName;
  const char* Caption;  // null: "Настройки " and the device's type string
  const char* IDLabel;
  TEditCheck IDRange;  // the ID setting's own width
  TParamListExtras Extras = TParamListExtras::None;
  const char* MQTTPageName = "MQTT";
  int64_t (*GetID)(const TDevice&) = nullptr;
  void (*SetID)(TDevice&, int64_t) = nullptr;
  int64_t NewID = 1;  // what a new device shows
};

// Every member, one row per device kind.
const std::vector<TParamListMember>& ParamListMembers();
// The row of the kind; null for a kind not in the table.
const TParamListMember* ParamListMember(TDeviceType AKind);

// The Pulsar Modbus counter's block size, as its loader keeps it (1 would be raised to 2).
constexpr TEditCheck REGS_COUNT_RANGE = RangeCheck(PULSAR_MODBUS_REGS_COUNT_RANGE, "Параметр не может быть меньше 0!",
                                                   "Параметр не может быть больше 125!");

class TParamListDeviceForm : public TCatalogueDeviceForm {
  Q_OBJECT
 public:
  explicit TParamListDeviceForm(QWidget* AOwner);
  ~TParamListDeviceForm() override;

  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *MQTT = nullptr;
  TLinkControls Link;
  QRadioButton *Adress8BitsButton = nullptr, *Adress11BitsButton = nullptr;
  QRadioButton *Channel10RadioButton = nullptr, *Channel16RadioButton = nullptr;
  QCheckBox *RTUOverIPCheckBox = nullptr, *ResRTUOverIPCheckBox = nullptr;
  QLineEdit* RegsCountEdit = nullptr;

  const TParamListMember& Member() const { return *FMember; }

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return Link.ChannelsGroupBox; }
  QWidget* GetMQTTParent() override { return MQTT; }
  void CreateEditedDevice(TDeviceType AType) override;
  QWidget* CreateChannelsFrame(bool AReadOnly) override;

 private:
  void BuildExtras();
  uint32_t TryCount() const;
  uint32_t TryDelay() const;
  void SetTries(const uint32_t* ACount, const uint32_t* ADelay);

  const TParamListMember* FMember = nullptr;
  QFormLayout* FDeviceLayout = nullptr;
};

void RegisterParamListDeviceForm();

}  // namespace zorvu::gui
