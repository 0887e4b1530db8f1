#pragma once
// TDevicesList: the ordered list of devices. The configuration's list owns its devices and
// its order is the configuration order: saving, start and stop, the global tag list (whose
// order fixes the OPC DA item handles) and the device-processing thread's queues all follow
// it. Short-lived lists (a group's, a kind's) only refer to their devices.
#include <functional>
#include <memory>
#include <string>

#include "foundation/AuxilClasses.h"
#include "model/DeviceTypes.h"

namespace zorvu {

class TDevice;
class TDeviceGroup;
class TTag;

// Steps around the start and stop of every device that other parts plug in (the Modbus
// task pool is made before the devices start and freed after they stop).
struct TDevicesListHooks {
  std::function<void()> BeforeStart;
  std::function<void()> AfterStop;
};
TDevicesListHooks& DevicesListHooks();

class TDevicesList {
 public:
  explicit TDevicesList(bool AOwnsObjects);
  ~TDevicesList();
  TDevicesList(const TDevicesList&) = delete;
  TDevicesList& operator=(const TDevicesList&) = delete;

  int Count() const { return FDevices.Count(); }
  int AllTAgsCount() const;
  int DATagsCount() const { return AllTAgsCount(); }
  int DevicesCount() const;
  int UnhiddenDeviceCount() const { return DevicesCount(); }
  int MQTTTagsCount() const;
  int OPCDATagsCount() const;

  int Add(TDevice* ADevice) { return FDevices.Add(ADevice); }
  int Add(std::unique_ptr<TDevice> ADevice);
  void Delete(int AIndex);
  void Remove(TDevice* ADevice);
  void Exchange(int AIndex1, int AIndex2) { FDevices.Exchange(AIndex1, AIndex2); }
  void Move(int ACurIndex, int ANewIndex) { FDevices.Move(ACurIndex, ANewIndex); }
  int IndexOf(const TDevice* ADevice) const { return FDevices.IndexOf(ADevice); }
  void Clear();
  // Raises the list's index error outside the list.
  TDevice* GetDevice(int AIndex) const { return FDevices.Get(AIndex); }
  TDevice* operator[](int AIndex) const { return GetDevice(AIndex); }

  // Exact, case-sensitive; -1 when none.
  int FindDeviceByFullName(const std::string& AName) const;
  // The device whose own tags (not system, block or history tags) hold the tag.
  TDevice* GetDeviceByTag(const TTag* ATag) const;
  std::unique_ptr<TDevicesList> GetDevicesByDeviceType(TDeviceType AType) const;
  void GetDevicesByGroupName(const std::string& AName, TDevicesList& ATarget) const;
  // "Устройство №n" with the smallest n free under the owner group (or at the top).
  std::string GetFreeName(const TDeviceGroup* AOwner) const;

  void AssignChannels();
  void Start(bool AManual);
  void Stop();
  void UpdateGlobalTagsList();
  void UpdateTagsNames();
  void UpdateMQTTTopicNames();

 private:
  TObjectList<TDevice> FDevices;
};

}  // namespace zorvu
