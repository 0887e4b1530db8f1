#pragma once
// TSimulationTagEditForm: the tag editor of the simulation device: name, description, the value
// type from a fixed list of thirteen, the OPC update switch and the MQTT frame (no scaling).
#include <cstdint>

#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QTabWidget;

namespace zorvu::gui {

struct TSimulationTypeLine {
  const char* Text;
  uint16_t Type;
};
// The lines of the value-type list, in order, with the variant type each sets.
constexpr TSimulationTypeLine SIMULATION_TAG_TYPES[] = {
    {"Bool", 11},  {"UInt8", 17}, {"Int8", 16},  {"UInt16", 18},  {"Int16", 2},    {"UInt32", 19},   {"Int32", 3},
    {"UInt64", 21}, {"Int64", 20}, {"Float", 4}, {"Double", 5}, {"DateTime", 7}, {"String", 8}};
constexpr const char* SIMULATION_NEW_TAG_NAME = "Тег";
constexpr uint16_t SIMULATION_NEW_TAG_TYPE = 18;
// The line a list that was never chosen shows.
constexpr int SIMULATION_UNCHOSEN_LINE = 1;

// The line of a variant type in the list; -1 for a type the list does not offer.
int SimulationTypeLine(uint16_t AType);

class TSimulationTagEditForm : public TTagForm {
  Q_OBJECT
 public:
  explicit TSimulationTagEditForm(QWidget* AOwner);
  ~TSimulationTagEditForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *SettingsSheet = nullptr, *MQTTSheet = nullptr;
  QLineEdit *TagNameEdit = nullptr, *TagDescriptionEdit = nullptr;
  QComboBox* TagDataTypeBox = nullptr;
  QCheckBox* OPCUpdateCheckBox = nullptr;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  void CreateEditedTag() override;

 private:
  void TypeChosen(int ALine);
  bool FFilling = false;
};

void RegisterSimulationTagEditForm();

}  // namespace zorvu::gui
