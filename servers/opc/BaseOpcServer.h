#pragma once
// The tag-model item server: an OPC item is a tag, its item ID the tag's full name, its
// handle the tag's index in the configuration's flat tag list (valid until the list is
// rebuilt at the next start of polling). Reads answer the tag's current value; writes and
// history reads become device write tasks and history requests, built under the global
// device-request lock, which the devices answer on the device-processing thread.
//
// The COM pieces (registration check, process COM security, class registration) belong
// to the OPC DA server: it calls CheckOpcDaRegistration's replacement of its own.
#include <atomic>
#include <cstdint>

#include "servers/opc/OpcItemServer.h"

namespace zorvu {

class TDevice;
class TTag;

class TBaseOpcServer : public TOpcItemServer {
 public:
  ~TBaseOpcServer() override { ReleaseComState(); }
  void OnError(const std::exception& AError) override;
  TOpcServerOptions GetServerOptions() const override;
  bool SubscribeToItem(uint32_t AHandle, TItemCallback ACallback) override;
  void UnsubscribeToItem(uint32_t AHandle) override;
  uint32_t GetExtendedItemInfo(const std::string& AItemID, TOpcItemInfo& AInfo) override;
  void CheckItemID(const std::string& AItemID) override;
  uint32_t GetItemHandle(const std::string& AItemID) override;
  void ReleaseHandle(uint32_t) override {}
  void ListItemIDs(IItemIdSink& AList) override;
  Value GetItemValue(uint32_t AHandle, uint16_t& AQuality) override;
  HRESULT HDAReadRaw(TDateTime AStartTime, TDateTime AEndTime, uint32_t ANumValues, bool ABounds, uint32_t ANumItems,
                     const uint32_t* AServerHandles, OPCHDA_ITEM* AItems, HRESULT* AErrors,
                     const TCancelFlag& ACanceled) override;
  HRESULT HDAAdviseRaw(TDateTime* ATimes, uint32_t ANumItems, const uint32_t* AServerHandles, OPCHDA_ITEM* AItems,
                       HRESULT* AErrors, const TCancelFlag& ACanceled) override;
  HRESULT HDAReadAttribute(uint32_t AServerHandle, uint32_t ANumAttributes, const uint32_t* AAttributeIDs,
                           OPCHDA_ATTRIBUTE* AAttributes, HRESULT* AErrors) override;
  HRESULT SetItemsValues(const std::vector<uint32_t>& AHandles, const std::vector<Value>& AValues,
                         std::vector<HRESULT>& AErrors, const TCancelFlag& ACanceled) override;
  void OnClientConnect(const TOpcClientRef& AClient) override;
  void OnClientDisconnect(const TOpcClientRef& AClient) override;
  void OnClientSetName(const TOpcClientRef& AClient) override;
  void OnAddGroup(const TOpcGroupRef& AGroup) override;
  void OnRemoveGroup(const TOpcGroupRef& AGroup) override;
  void OnAddItem(const TOpcGroupItemRef& AItem) override;
  void OnRemoveItem(const TOpcGroupItemRef& AItem) override;
  void OnCallbackError(const std::exception& AError, const TOpcGroupRef& AGroup, int AKind) override;

  // Connected OPC DA clients (atomic).
  int OpcDaClientCount() const { return FClientCount.load(std::memory_order_acquire); }

  // The tag at a handle of the current configuration; null when none.
  static TTag* TagAt(uint32_t AHandle);
  // The tag's device when the configuration still holds it; null otherwise.
  static TDevice* DeviceOf(const TTag& ATag);

 private:
  HRESULT HistoryRequest(bool AAdvise, TDateTime AStartTime, TDateTime AEndTime, uint32_t ANumValues, bool ABounds,
                         TDateTime* ATimes, uint32_t ANumItems, const uint32_t* AServerHandles, OPCHDA_ITEM* AItems,
                         HRESULT* AErrors, const TCancelFlag& ACanceled);

  std::atomic<int> FClientCount{0};
};

// The program's item server class; its class name is the version-independent ProgID.
class ZorvuServer : public TBaseOpcServer {};

// Logs "Запись значения %s в тег %s, источник %s" unless "disablewriteinfo" is on; a value
// that cannot be shown only drops the line.
void LogClientWrite(const Value& AValue, const TTag& ATag, const char* ASource);

}  // namespace zorvu
