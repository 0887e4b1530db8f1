#pragma once
// The picture of what a UPI concentrator serves: its meters (counters), each meter's groups
// of readable channels, each channel with the numbers a tag needs to read it. The counter
// reader fills it, the selection window marks what the user chose (Selected), a tag binds to
// a channel, and the device saves it as its "uspd" element. Owners free what they hold;
// children know their parent; Assign copies deeply.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace zorvu {

class INode;

class TUpiItem {
 public:
  virtual ~TUpiItem() = default;
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  bool Selected() const { return FSelected; }
  void SetSelected(bool AValue) { FSelected = AValue; }

 protected:
  void AssignItem(const TUpiItem& ASource) { FName = ASource.FName; }

 private:
  std::string FName;
  bool FSelected = false;
};

class TUpiGroup;

class TUpiChannel : public TUpiItem {
 public:
  explicit TUpiChannel(TUpiGroup* AParent) : FParent(AParent) {}
  TUpiGroup* Parent() const { return FParent; }
  int ParamIndex = 0;
  uint16_t Number = 0;
  uint16_t DeviceNumber = 0;
  uint16_t Command = 0;
  uint8_t Tariff = 0;
  bool CurrentValues = false;
  // Every field but the parent.
  void Assign(const TUpiChannel& ASource);

 private:
  TUpiGroup* FParent;
};

class TUpiCounterUnit;

class TUpiGroup : public TUpiItem {
 public:
  explicit TUpiGroup(TUpiCounterUnit* AParent) : FParent(AParent) {}
  TUpiCounterUnit* Parent() const { return FParent; }
  const std::vector<std::unique_ptr<TUpiChannel>>& Channels() const { return FChannels; }
  TUpiChannel* AddChannel(std::unique_ptr<TUpiChannel> AChannel);
  void Assign(const TUpiGroup& ASource);

 private:
  TUpiCounterUnit* FParent;
  std::vector<std::unique_ptr<TUpiChannel>> FChannels;
};

class TUpiCounterUnit : public TUpiItem {
 public:
  uint32_t Serial = 0;
  uint16_t Number = 0;
  uint16_t NetNum = 0;
  uint16_t ChannelsCount = 0;
  // Groups by name, in the order they were added.
  const std::vector<std::unique_ptr<TUpiGroup>>& Groups() const { return FGroups; }
  TUpiGroup* FindGroup(const std::string& AName) const;
  // Adds a group under its name; a name already there raises.
  TUpiGroup* AddGroup(const std::string& AName);
  void Assign(const TUpiCounterUnit& ASource);

 private:
  std::vector<std::unique_ptr<TUpiGroup>> FGroups;
};

class TUpiUspd : public TUpiItem {
 public:
  TUpiUspd() { Clear(); }
  std::map<uint16_t, std::string>& DeviseTypes() { return FDeviseTypes; }
  const std::map<uint16_t, std::string>& DeviseTypes() const { return FDeviseTypes; }
  const std::map<uint16_t, std::unique_ptr<TUpiCounterUnit>>& Counters() const { return FCounters; }
  // Adds a meter under its number; a number already there raises.
  TUpiCounterUnit* AddCounter(std::unique_ptr<TUpiCounterUnit> ACounter);
  std::string ObjectName;
  uint32_t Serial = 0;
  void Clear();
  void Assign(const TUpiUspd& ASource);

  // The "uspd" element under the device node (only with at least one counter).
  void Save(INode& ADeviceNode) const;
  // A structure from the "uspd" child of the device node; nullptr without one. A damaged
  // element raises.
  static std::unique_ptr<TUpiUspd> Load(const pugi::xml_node& ADeviceNode);

 private:
  std::map<uint16_t, std::string> FDeviseTypes;
  std::map<uint16_t, std::unique_ptr<TUpiCounterUnit>> FCounters;
};

}  // namespace zorvu
