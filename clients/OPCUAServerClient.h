#pragma once
// One configured connection to an outside OPC UA server ("opcuaservers"): its settings, the
// registration of its devices' tags with the OPC UA library while polling runs, the values
// and write completions the library reports, writes with per-value results and a time
// limit, and the browse of the server's address space into the browse tree.
// TOPCUaClientThread starts and stops the library's clients with the device-processing
// thread and routes the library's callbacks to the connections and tags.
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "clients/OPCServerClient.h"
#include "clients/OpcUaClientLibrary.h"

namespace zorvu {

class TOPCUAClientTag;
class TOPCUAClientDevice;

enum TUASecurityPolicy : uint8_t { spNone, spB128R15, spB256, spB256S256, spA128S256, spA256S256, spAuto };
enum TSecurityMode : uint8_t { smNone, smSign, smSignAndCrypt };
enum TUserToken : uint8_t { utAnonymous, utUsername, utCerttificate, utIssued };

// The library's mask of a policy: one bit for each of the first six, every policy but None
// for spAuto and anything else.
uint32_t UaPolicyMask(uint8_t APolicy);

// The questions a browse asks its user. The desktop fills it; without one the trust question
// is answered "no" and errors are logged. Asked from the browsing thread, never a window
// from a library thread.
class IUaBrowsePrompt {
 public:
  virtual ~IUaBrowsePrompt() = default;
  virtual bool TrustCertificate(const std::string& AText, const std::string& ACaption) = 0;
  virtual void ShowError(const std::string& AText, const std::string& ACaption) = 0;
};
void SetUaBrowsePrompt(std::shared_ptr<IUaBrowsePrompt> APrompt);

class TOPCUAItemsGroup : public TOPCItemsGroup {
 public:
  TOPCUAItemsGroup(std::string ABrowseID, uint16_t AIndex, uint64_t AIdType, Value AIdent)
      : TOPCItemsGroup(std::move(ABrowseID), "", nullptr), FIndex(AIndex), FIdType(AIdType), FIdent(std::move(AIdent)) {}
  TUaNodeId GetNodeId() const;
  uint16_t Index() const { return FIndex; }
  uint64_t IdType() const { return FIdType; }
  const Value& Ident() const { return FIdent; }
  // A "group" element as a group, or nullptr: a full browse (AOneLevel 0) drops a group
  // without children.
  static std::unique_ptr<TOPCUAItemsGroup> LoadGroupNode(const pugi::xml_node& ANode, int AOneLevel);

 private:
  uint16_t FIndex;
  uint64_t FIdType;
  Value FIdent;
};

class TOPCUAServerClient : public TOPCServerClient {
 public:
  class TUAWriteOperation : public TWriteOperation {
   public:
    using TWriteOperation::TWriteOperation;
    bool AddTag(TOPCUAClientTag* ATag);
    bool StartOperation(IOpcUaClient& ALibrary, uint64_t AClientHandle);
    uint64_t Handle() const;
    uint64_t Deadline = 0;  // tick after which it fails
  };

  TOPCUAServerClient();
  ~TOPCUAServerClient() override;

  void Assign(const TUniqueObject& ASource) override;
  std::unique_ptr<TUniqueObject> CreateInstance() const override;
  ILogRecordPtr CreateLogRecord(const std::string& AText) const override;
  bool IsLogSaved() const override;
  std::string GetTypeString() const override { return "UA"; }
  std::string GetHost() const override { return FUri; }
  void SetHost(const std::string& AHost) override { FUri = AHost; }
  bool GetConnected() const override;
  TWriteOperationPtr StartWriteOperation(const TOPCWriteTaskPtr& ATask) override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  bool BrowseOPCServer(TOPCItemsGroup* AParent, bool AForce, bool AFull, const std::string& APosition) override;
  bool BrowseOPCServerRecursive(TOPCItemsGroup* AParent, const std::string& APosition) override;
  void CancelBrowse() override;
  void FinishAllOperations(bool ANeedLock) override;
  bool Start() override;
  void Stop() override;

  // A completion from the library: each value's status (empty: none known); a Bad one fails
  // that tag with E_FAIL. An operation no longer waited for is ignored.
  void ProcessOnWriteComplete(uint64_t AOperation, const std::vector<uint32_t>& AStatuses);
  // Fails the writes whose time ran out (a late completion is then dropped).
  void ExpireWrites();
  // The milliseconds a write may take: twice the response time-out, at least 5 s.
  uint64_t WriteLimitMs() const;
  void LoadBrowseXml(const pugi::xml_document& ADocument, TOPCItemsGroup* AParent, int AOneLevel);
  TUaClientParams FillClientParams() const;
  static bool FillItemParams(const TOPCUAClientTag& ATag, TUaItemParams& AParams);

  uint64_t Handle() const { return FHandle; }
  uint32_t Timeout() const { return FTimeout; }
  void SetTimeout(uint32_t AValue) { FTimeout = AValue; }
  uint32_t SessionTimeout() const { return FSessionTimeout; }
  void SetSessionTimeout(uint32_t AValue) { FSessionTimeout = AValue; }
  uint32_t CheckPeriod() const { return FCheckPeriod; }
  void SetCheckPeriod(uint32_t AValue) { FCheckPeriod = AValue; }
  uint32_t ReinitPeriod() const { return FReinitPeriod; }
  void SetReinitPeriod(uint32_t AValue) { FReinitPeriod = AValue; }
  uint32_t MaxMonItemsPerRead() const { return FMaxMonItemsPerRead; }
  void SetMaxMonItemsPerRead(uint32_t AValue) { FMaxMonItemsPerRead = AValue; }
  uint32_t MaxItemsPerRead() const { return FMaxItemsPerRead; }
  void SetMaxItemsPerRead(uint32_t AValue) { FMaxItemsPerRead = AValue; }
  const std::string& Session() const { return FSession; }
  void SetSession(const std::string& AValue) { FSession = AValue; }
  TUASecurityPolicy SecurePolicy() const { return FSecurePolicy; }
  void SetSecurePolicy(TUASecurityPolicy AValue) { FSecurePolicy = AValue; }
  TSecurityMode SecurityMode() const { return FSecurityMode; }
  void SetSecurityMode(TSecurityMode AValue) { FSecurityMode = AValue; }
  TUserToken UserToken() const { return FUserToken; }
  void SetUserToken(TUserToken AValue) { FUserToken = AValue; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& AValue) { FUserName = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  const std::string& Certificate() const { return FCertificate; }
  void SetCertificate(const std::string& AValue) { FCertificate = AValue; }
  const std::string& PrivateKey() const { return FPrivateKey; }
  void SetPrivateKey(const std::string& AValue) { FPrivateKey = AValue; }

 protected:
  void OperationRemoved(TWriteOperation* AOperation) override;

 private:
  bool HasBoundDevices() const;
  void AddItems();
  void AddDeviceItems(TOPCUAClientDevice& ADevice);
  bool BrowseOnce(const TUaNodeId* AStart, int AOneLevel, TOPCItemsGroup* AParent);

  std::string FUri = "opc.tcp://localhost:4840/";
  std::string FSession;
  uint32_t FTimeout = 5000;
  uint32_t FSessionTimeout = 300000;
  uint32_t FCheckPeriod = 30000;
  uint32_t FReinitPeriod = 60000;
  uint32_t FMaxMonItemsPerRead = 100;
  uint32_t FMaxItemsPerRead = 100;
  TUASecurityPolicy FSecurePolicy = spNone;
  TSecurityMode FSecurityMode = smNone;
  TUserToken FUserToken = utAnonymous;
  std::string FUserName;
  std::string FPassword;
  std::string FCertificate;
  std::string FPrivateKey;

  uint64_t FHandle = UA_INVALID_HANDLE;
  std::unique_ptr<std::map<uint64_t, TOPCUAClientTag*>> FTags;
  std::unique_ptr<std::map<uint64_t, TUAWriteOperation*>> FOperations;
  std::atomic<uint64_t> FBrowseHandle{0};
  std::atomic<bool> FBrowseCanceled{false};
};

// The process-wide routing of the library's client callbacks (non-owning maps, filled at the
// start of polling before the library's clients start, emptied after they stopped).
std::map<uint64_t, TOPCUAClientTag*>& UAClientItems();
std::map<uint64_t, TOPCUAServerClient*>& UAClientConnections();

class TOPCUaClientThread {
 public:
  explicit TOPCUaClientThread(IOpcUaClient& ALibrary);
  ~TOPCUaClientThread();
  void Start();
  void Stop();

 private:
  IOpcUaClient& FLibrary;
};

// The "opcuaservers" kind of connection and device, and the client thread with the
// device-processing thread.
void RegisterOPCUAClients();

}  // namespace zorvu
