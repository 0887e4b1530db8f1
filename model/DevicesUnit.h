#pragma once
// TDevice: the root of every device kind. It holds what every device has — identity and
// place in the group tree, the main and reserve channel bindings with their own port
// settings, its tags, system tags, history tags and block tags, its groups, its read and
// write blocks, the write tasks and history requests queued on it, and the poll state —
// and the operations a kind overrides.
//
// Construction is two-phase: a kind's constructor only sets fields; `Initialize` (called by
// MakeDevice, never by hand) then runs the kind's CreateHistoryTags, InitDefaults and
// CreateSystemTags as the kind overrides them.
//
// Settings, copy and system tags are in DevicesUnit.cpp; the poll step (ProcessQueue and the
// system-tag pass) in DevicePollStep.cpp; the exchange of one block (answer, retries,
// failure, the dead current line) in PollEngine.cpp; the device list in DevicesList.h.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "foundation/Guid.h"
#include "foundation/Value.h"
#include "model/DeviceChannel.h"
#include "model/DeviceTypes.h"
#include "model/GroupUnit.h"
#include "model/HistoryUnit.h"
#include "model/PollProtocol.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"
#include "model/WriteTaskUnit.h"
#include "platform/HResult.h"
#include "platform/SerialPort.h"

namespace zorvu {

class INode;
class TBlock;
class TBlocksList;
class TChannelTask;

enum TChannelSwitch : uint8_t { csManual = 0, csAuto = 1, csAutoBack = 2 };

// Period after a failed test of the other channel during which no new test is sent, ms.
constexpr int64_t SECOND_CHANNEL_FAIL_PAUSE = 60000;
// Test period of the other channel after Start, ms.
constexpr uint32_t DEFAULT_SECOND_CHANNEL_PERIOD = 60000;

class TDevice : public ITagOwner, public IWriteTaskDevice {
 public:
  // Permissions, bit 0 first.
  enum TPermision : uint8_t {
    ENABLE_IMPEXP = 1 << 0,
    ENABLE_EDIT_DEVICE = 1 << 1,
    ENABLE_ADD_TAGSGROUP = 1 << 2,
    DISABLE_SAVE_DEVICE = 1 << 3,
    HIDDEN_DEVICE = 1 << 4,
    ENABLE_POLL_SWITCH = 1 << 5,
    CHANGE_TAGS_GROUP_SETTINGS = 1 << 6,
    ADD_EMPTY_GROUP = 1 << 7,
  };
  using TPermisions = uint8_t;

  TDevice();
  ~TDevice() override;
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  // Second construction phase: the kind's creation steps. MakeDevice calls it.
  void Initialize();

  // How a kind runs the block tags' pass.
  struct TBlockTagsRules {
    bool ApplyResPeriod = true;  // "ResPeriod" sets the block's period on the reserve channel
    bool FireEveryPass = true;   // the tag's update event every pass; else only on a change
  };
  // The system tags a kind has. The base makes them (CreateSystemTags), gives them their
  // start values (InitSystemTags), loads and saves them, renames them and runs their pass.
  // Which of the standard system tags a kind has.
  enum class TStandardTags {
    None,
    PollAndDescription,  // a kind without a link to show: the poll command and the description
    All,                 // Enable, Poll, Connected, ..., Reset, Description
  };
  struct TSystemTagSet {
    TStandardTags Standard = TStandardTags::All;
    uint16_t IDType = 0;         // the "ID" tag (the bus address) of this type; 0: none
    bool IDAnnounced = false;    // the ID tag announces its start value in the first pass
    bool IDMovesRequests = true; // a value written to the ID tag is the address of the next
                                 // requests (RequestAddress); else they keep the configured one
    bool BlockTags = false;      // a group of tags per read block, and their pass
    TBlockTagsRules BlockRules{};  // how that pass runs
  };
  virtual TSystemTagSet SystemTagSet() const { return {}; }
  // The ID tag's start value (the configured address).
  virtual Value IDTagInitial() const { return Value(); }
  // The address of the next request and of the answer expected: the ID tag's value when the
  // kind's requests follow it (IDMovesRequests) and it holds one, else AConfigured.
  int64_t RequestAddress(int64_t AConfigured) const;

  // ---- ITagOwner
  std::string GetOwnerFullName() const override { return FullName(); }
  void SystemTagTouched() override {
    FSystemTagsDue.store(true, std::memory_order_release);
    WakeSteps();
  }

  // ---- identity and properties
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AName) { FName = AName; }
  // This object's identity for the session: new for every device made, never copied by
  // Assign nor saved, so a reference kept by it finds this very device again or none.
  const TGUID& Identity() const { return FIdentity; }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& AText) { FDescription = AText; }
  const std::string& MQTTBroker() const { return FMQTTBroker; }
  void SetMQTTBroker(const std::string& AName) { FMQTTBroker = AName; }
  std::string DeviceTypeString() const { return GetDeviceTypeString(); }
  std::string FullName() const override;
  std::string Channel1Name() const { return GetChannel1Name(); }
  std::string Channel2Name() const;
  std::string ActiveChannelName() const;
  std::string ConnectionString() const;
  std::string IDString() const { return GetIDString(); }
  TDeviceType DeviceType() const { return FDeviceType; }
  TGroupList& Groups() const { return *FGroups; }
  TGroupList& SystemGroups() const { return *FSystemGroups; }
  TTagsList& Tags() const { return *FTags; }
  TTagsList& HistoryTags() const { return *FHistoryTags; }
  TTagsList& SystemTags() const { return *FSystemTags; }
  TTagsList& BlocksTags() const { return *FBlocksTags; }
  TTagsList& WriteTags() const { return *FWriteTags; }
  TBlocksList& Blocks() const { return *FReadBlocks; }
  TBlocksList& WriteBlocks() const { return *FWriteBlocks; }
  TSystemTag* EnableTag() const { return FEnableTag; }
  TGroup* SystemGroup() const { return FSystemGroup; }
  TGroup* BlocksGroup() const { return FBlocksGroup; }
  TDeviceGroup* Owner() const { return FOwner; }
  void SetOwner(TDeviceGroup* AOwner) { FOwner = AOwner; }
  int CurrChannel() const { return FCurrChannel; }
  void SetCurrChannel(int AIndex) { FCurrChannel = AIndex; }
  bool ChangeChannel() const { return FChangeChannel; }
  void SetChangeChannel(bool AValue) { FChangeChannel = AValue; }
  TChannelSwitch ChanelSwitch() const { return FChanelSwitch; }
  void SetChanelSwitch(TChannelSwitch AValue) { FChanelSwitch = AValue; }
  bool PollAfterWrite() const { return FPollAfterWrite; }
  void SetPollAfterWrite(bool AValue) { FPollAfterWrite = AValue; }
  bool AllTagsBad() const { return FAllTagsBad; }
  void SetAllTagsBad(bool AValue) { FAllTagsBad = AValue; }
  bool EnablePoll() const { return FEnablePoll; }
  void SetEnablePoll(bool AValue) { FEnablePoll = AValue; }
  bool MQTTAutoConfig() const { return FMQTTAutoConfig; }
  void SetMQTTAutoConfig(bool AValue) { FMQTTAutoConfig = AValue; }
  TMQTTNamingRule MQTTNaming() const { return FMQTTNaming; }
  void SetMQTTNaming(TMQTTNamingRule AValue) { FMQTTNaming = AValue; }
  const TGUID& MQTTBrokerGuid() const { return FMQTTBrokerGuid; }
  uint32_t MaxReceiveSize() const { return FMaxReceiveSize; }
  TPermisions Permissions() const { return FPermissions; }
  bool Connected() const { return GetConnected(); }
  bool Poll() const;
  void SetPoll(bool AValue);
  bool EnableUpdatePoll() const { return FPollTag != nullptr; }
  int WriteTasksCount() const override { return static_cast<int>(FWriteTasks.size()); }
  // The reply time-out of the main channel (ms); a client's wait limit derives from it.
  uint32_t TimeoutMs() const override;
  int AllTagsCount() const;
  int MQTTTagsCount() const;
  int OPCDATagsCount() const { return GetOPCDATagsCount(); }
  bool EnableEdit() const { return Has(ENABLE_EDIT_DEVICE); }
  bool EnableImport() const { return Has(ENABLE_IMPEXP); }
  bool EnableExport() const { return Has(ENABLE_IMPEXP); }
  bool EnableAddTagsGroup() const { return Has(ENABLE_ADD_TAGSGROUP); }
  bool DisableSaveSettings() const { return Has(DISABLE_SAVE_DEVICE); }
  bool Hidden() const { return Has(HIDDEN_DEVICE); }
  bool EnableSwitchPoll() const { return Has(ENABLE_POLL_SWITCH); }
  bool EnableChangeTagsGroupSettings() const { return Has(CHANGE_TAGS_GROUP_SETTINGS); }
  bool EnableAddEmptyGroup() const { return Has(ADD_EMPTY_GROUP); }
  bool ExclusiveAccess() const { return GetExclusiveAccess(); }
  bool ChannelWasConnected() const { return FChannelWasConnected; }
  void SetChannelWasConnected(bool AValue) { FChannelWasConnected = AValue; }

  // Poll-state views (tests, kinds, the main window).
  TChannelTask* Task() const { return FTask.get(); }
  TChannelTask* CheckTask() const { return FCheckTask.get(); }
  TBlock* CheckBlock() const { return FCheckBlock; }
  int BlockIndex() const { return FBlockIndex; }
  void SetBlockIndex(int AIndex) { FBlockIndex = AIndex; }
  bool ChannelConnectedFlag(int AIndex) const { return FConnected[Idx(AIndex)]; }
  uint32_t SecondChannelPeriod() const { return FSecondChannelPeriod; }
  void SetSecondChannelPeriod(uint32_t AValue) { FSecondChannelPeriod = AValue; }
  bool SecondChannelFail() const { return FSecondChannelFail; }
  TSystemTag* ConnectedTag() const { return FConnectedTag; }
  TSystemTag* MainConnectedTag() const { return FMainConnectedTag; }
  TSystemTag* ResConnectedTag() const { return FResConnectedTag; }
  TSystemTag* ChannNumTag() const { return FChannNumTag; }
  TSystemTag* ChanChangeTag() const { return FChanChangeTag; }
  TSystemTag* PollTag() const { return FPollTag; }
  TSystemTag* DescTag() const { return FDescTag; }
  TSystemTag* IDTag() const { return FIDTag; }
  TSystemTag* SentTag() const { return FSentTag; }
  TSystemTag* RecTag() const { return FRecTag; }
  TSystemTag* BadTag() const { return FBadTag; }
  TSystemTag* GoodTag() const { return FGoodTag; }
  TSystemTag* ResetFlag() const { return FResetFlag; }

  // ---- virtual operations
  virtual void Assign(const TDevice& ASource);
  virtual std::string GetIDString() const { return ""; }
  virtual void ProcessPollTag();
  // Stores and reports a client's write to "Enable"; when it turns polling off, the kind's
  // PollOffRule says what else happens.
  virtual void ProcessEnableTag();
  virtual void ProcessSystemTag(TSystemTag* ATag);
  virtual void CreateHistoryTags() {}
  virtual void ProcessHistory() {}
  virtual void ProcessWriteTasks();
  virtual bool GetConnected() const;
  virtual void SetChannelConnected(int AIndex, bool AValue);
  virtual TChanConnectState GetChannelState(int AIndex) const;
  virtual void CreateBlocksGroups();
  virtual void CreateBlockTags(TBlock* ABlock, TGroup* AGroup);
  virtual void CheckChannelSwitch();
  virtual std::string GetDeviceTypeString() const = 0;
  virtual bool IsChannelOpen();
  virtual void CancelWriteTasks();
  // The channel check of the step; by default CheckChannelConnection.
  virtual bool CheckConnection() { return CheckChannelConnection(); }
  virtual void ResetConnection();
  virtual bool CheckTestAnswer(int) { return false; }
  virtual TBlock* GetTestBlock() { return nullptr; }
  // The engine's answer step (PollEngine.cpp).
  virtual void ProcessAnswer();
  // The protocol builds and queues the request of the first due write block.
  virtual void SendWriteBlock() {}
  virtual bool IsPollEnabled();
  virtual TBlock* GetNextBlock();
  // The protocol builds the request of a read block into the task and hands it over.
  virtual void SendBlock(TChannelTask*, TBlock*, int, bool) {}
  virtual void SetWriteResult(TTag* ATag, HRESULT AError);
  virtual void AssignGroups(const TDevice& ASource);
  virtual void AssignChannelSettings(const TDevice& ASource);
  virtual void SetBlockFail(TBlock* ABlock, uint16_t AQuality);
  virtual void CreateDefaultBlocks() {}
  virtual void StartBlocks();
  virtual void InitPollState();
  virtual void StartTags(bool AManual);
  virtual void ValidateChannels();
  virtual void CreateSystemTags();
  // Enable, Poll, Connected, MainConnected, ResConnected, CurrChannel, ChangeChannel, the
  // packet counters, Reset and Description.
  void CreateStandardSystemTags();
  TSystemTag* CreatePollTag();
  TSystemTag* CreateDescriptionTag();
  virtual TSystemTag* CreateEnableTag();
  virtual void InitSystemTags();
  virtual int GetOPCDATagsCount() const { return 0; }
  virtual void SetMQTTBrokerGuid(const TGUID& AGuid) { FMQTTBrokerGuid = AGuid; }
  virtual bool HasWriteBlocks() const;
  virtual bool GetExclusiveAccess() const { return false; }
  virtual void InitDefaults() = 0;
  virtual void SavePollOptions(INode& ANode) const;
  virtual void LoadPollOptions(const pugi::xml_node& ANode);
  virtual std::string GetChannel1Name() const;
  virtual void SaveSettings(INode& ANode) const;
  virtual void LoadSettings(const pugi::xml_node& ANode);
  virtual void ClearSettings();
  virtual TBlock* CreateBlock() { return nullptr; }
  virtual std::unique_ptr<TTag> CreateTag() = 0;
  virtual void AddTag(std::unique_ptr<TTag> ATag);
  void RemoveTag(TTag* ATag);
  // Removes the tags AWhich names in one pass over the list: a group of many thousand tags
  // removed one by one would search the list for each.
  virtual void RemoveTags(const std::function<bool(const TTag*)>& AWhich);
  // Loads every "tags" element into the device's group its "group" attribute names (a full
  // name); an element naming no group of the device is left out with a message. The tags go
  // in through InsertTag: the kind plans once, after the load.
  void LoadTagsIntoGroups(const pugi::xml_node& ATags);
  // The tags the loads of this device left out, each in the words of its log line
  // ("Тег \"X\" не загружен: …").
  const std::vector<std::string>& LoadRefusals() const { return FLoadRefusals; }
  // Puts a tag into the device's list and nothing more; AddTag is this plus what the kind
  // does for one tag added on its own (a Modbus device plans its read blocks again).
  void InsertTag(std::unique_ptr<TTag> ATag);
  virtual void AddWriteTag(TTag* ATag);
  TDeviceWriteTaskPtr CreateWriteTask() override;
  virtual std::unique_ptr<TGroup> CreateGroup(TGroup* AParent);
  virtual std::unique_ptr<TGroupList> CreateGroupsList(bool AOwnsObjects);
  virtual void Start(bool AManual);
  virtual void Stop();
  // Its start raised: the device is left out of polling until the next start.
  bool StartFailed() const { return FStartFailed; }
  void SetStartFailed(bool AValue) { FStartFailed = AValue; }
  virtual bool ProcessQueue();
  // Rest between due times: after a step that left nothing in flight or queued, a kind
  // that says so (RestsBetweenBlocks) needs no step before its next read block is due. The
  // device-processing thread asks Resting before a step and PlanRest after it. A write, a
  // history request or a system tag set from outside ends the rest (WakeSteps), and so does
  // a current channel that is not up.
  bool Resting(int64_t ANow);
  void PlanRest();
  void WakeSteps() { FStepsWoken.store(true, std::memory_order_release); }
  // True for a kind whose step has no timed work besides its read blocks' schedule and the
  // exchange in flight.
  virtual bool RestsBetweenBlocks() const { return false; }
  virtual void UpdateTagsNames();
  virtual void ProcessSystemTags();
  virtual std::unique_ptr<TDevice> CloneSelf() const = 0;
  virtual void UpdateGlobalTagsList();
  virtual void AddItemFromOPC(TTag* ATag) { ATag->AddReference(); }
  virtual void RemoveItemFromOPC(TTag* ATag) { ATag->ReleaseReference(); }
  virtual void AssignChannels();
  // A kind that serves no write tasks says so: its queued tasks are answered E_FAIL at
  // once instead of waiting until the device stops.
  virtual bool TakesWriteTasks() const { return true; }
  // What "Enable" turned off does besides stopping the requests. By default nothing: the
  // data keep their last value and quality.
  struct TPollOffRule {
    // Read blocks and tags to quality 64 (the tags take their fail values), the blocks due
    // at once, "Connected" false and both links marked down ...
    bool MarkData = false;
    // ... only when the device was connected ...
    bool OnlyWhileConnected = true;
    // ... and the temporary blocks dropped and the queued writes answered E_FAIL at once.
    bool DropWrites = false;
  };
  virtual TPollOffRule PollOffRule() const { return {}; }
  // A failed read block is due again once both its try delay and its period have passed; a
  // kind whose failed blocks wait their try delay alone says so.
  virtual bool FailedBlockWaitsPeriod() const { return true; }
  // The tags' part of MarkData: every tag quality 64, its fail value, the change reported.
  virtual void MarkTagsPollOff();
  // Every read block (but the temporary ones, with ASkipTemporary) to AQuality, due at once and
  // waiting for its first answer again.
  void ResetReadBlocks(uint16_t AQuality, bool ASkipTemporary);

  // ---- other operations
  void AddHistoryOperation(const THistoryOperationPtr& AOperation);
  THistoryOperationsList& HistOperations() { return FHistOperations; }
  // Queues a write task (the caller holds the device-request lock).
  void AddWriteTask(TDeviceWriteTaskPtr ATask) override;
  TDeviceWriteTask* GetWriteTask(int AIndex) const { return FWriteTasks.at(static_cast<size_t>(AIndex)).get(); }
  void GetTagsByGroup(const TGroup* AGroup, std::vector<TTag*>& AList) const;
  int GetTagsCountByGroup(const TGroup* AGroup) const;
  void RemoveAllGroups();
  void RemoveGroup(TGroup* AGroup);
  // Logs "Устройство \"<full name>\": <text>." to the application log.
  void MessageString(const std::string& AText) const;
  // A tag the load leaves out: kept for LoadRefusals, and logged as a refusal the window lists.
  void RefuseLoadedTag(const std::string& AText);
  // Logs and returns "Ошибка в устройстве \"<full name>\": <text>" for the kinds' exceptions.
  std::string ErrorString(const std::string& AText) const;
  IDeviceChannel* GetChannel(int AIndex) const { return FChannels[Idx(AIndex)]; }
  void SetChannel(int AIndex, IDeviceChannel* AChannel);
  const TGUID& GetChannelsGuid(int AIndex) const { return FChannelsGuid[Idx(AIndex)]; }
  bool GetChannelUse(int AIndex) const { return FUseChannelSettings[Idx(AIndex)]; }
  void SetChannelUse(int AIndex, bool AValue) { FUseChannelSettings[Idx(AIndex)] = AValue; }
  TComPortSettings& OwnPortSettings(int AIndex) const { return *FConnSett[Idx(AIndex)]; }
  const TComPortSettings* GetConnSettings(int AIndex);
  void ProcessExecuteTime();
  void UpdateMQTTTopicNames();
  bool IsPollAllowed() const;

  // ---- services for the kinds
  void SaveDeviceType(INode& ANode) const;
  void SaveSystemTags(INode& ANode) const;
  void LoadSystemTags(const pugi::xml_node& ANode);
  TSystemTag* CreateSystemTag(const std::string& AName, const std::string& ADescription, uint16_t ADataType,
                              const Value& ADefault, TTagAccessType AAccess, TGroup* AGroup = nullptr,
                              TTagsList* AList = nullptr);
  std::unique_ptr<TSystemTag> NewSystemTag();
  TSystemTag* CreateIDTag(uint16_t ADataType);
  // A kind whose writes go on while "Enable" is off judges their answers then too.
  virtual bool IsAnswerReady();
  void RemoveTemporaryBlocks();
  int DeleteTemporaryBlocks(TBlocksList& AList);
  int RemoveEmptyBlocks(TBlocksList& AList);
  void ForceTagsUpdate();
  void SetBlockWriteResult(TBlock* ABlock, HRESULT AError);
  void ApplyWrittenValues(TBlock* ABlock);
  void SwitchChannel();
  void RemoveBlocksGroup();
  // History trees are made again after a copy or a kind change: the old top-level group of
  // that name goes first, with its children.
  void RemoveRootGroup(const std::string& AName);
  TGroup* AddHistoryGroup(const std::string& AName, TGroup* AParent = nullptr);
  // The Enable tag exists and reads false.
  bool PollDisabledByTag() const;
  // The connection check most kinds use as their CheckConnection: true while a channel is
  // open; otherwise, once after a loss, their tags and blocks get quality 8 and the blocks
  // become due at once, then ResetConnection; false.
  bool CheckChannelConnection();
  // A system tag's value as a Boolean (false when it cannot be read as one).
  static bool TagBool(TTag* ATag);

  // ---- the poll engine (PollEngine.cpp): one exchange of a block
  // What the protocol supplies besides SendBlock and SendWriteBlock: the length of the
  // whole answer at the start of what was received (0: none; by default all of it) ...
  virtual size_t FindAnswerLength(const std::vector<uint8_t>& AReceived) const { return AReceived.size(); }
  // ... and the check and decoding of it into the block's tags (or the image behind them).
  // The kind counts and logs a bad answer itself.
  virtual TAnswerResult DecodeAnswer(TBlock*, const std::vector<uint8_t>&) {
    return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityDeviceFailure);
  }
  // A kind whose decoder judges silence itself gets the empty answer too.
  virtual bool DecodesSilence() const { return false; }
  // The block's exchange succeeded: the kind's bookkeeping (counters, cursor, temporary
  // blocks). By default: Good counted, the line is up, the cursor moves on.
  virtual void AnswerAccepted(TBlock* ABlock);
  // A failed exchange: again while the block has tries left (and the kind allows it), else
  // the block has failed: the cursor moves on; a failure of the line marks the channel down
  // and, with automatic switching and the other line up, asks for the switch; otherwise the
  // kind marks the block (BlockFailed).
  virtual void FailExchange(TBlock* ABlock, uint16_t AQuality);
  // The answer in the task: decoded and accepted (true), or the failure quality.
  bool HandleExchangeAnswer(TBlock* ABlock, uint16_t& AQuality);
  // How many repeats a block gets.
  virtual uint32_t BlockTryCount(TBlock* ABlock) const;
  virtual bool RetryAllowed(TBlock*) { return true; }
  // A repeat the kind did not allow.
  virtual void RetryRefused(TBlock*) {}
  // Sends the block's exchange again; by default the same frame (same transaction id).
  virtual void ResendExchange(TBlock* ABlock);
  // Gives an armed task to whatever carries it to the channel (a pool for shared TCP links).
  virtual void HandTask(TChannelTask* ATask, int AChannelIndex) { QueueTask(ATask, AChannelIndex); }
  virtual void AdvanceCursor(TBlock*) { ++FBlockIndex; }
  // The tries are over and the device stays on its line: the kind marks the block failed.
  virtual void BlockFailed(TBlock* ABlock, uint16_t AQuality) { SetBlockFail(ABlock, AQuality); }
  // Every tag and read block of the device gets the quality of a lost link (8 or 24): used
  // when the channel closes and when the current line dies.
  virtual void MarkLinkLost(uint16_t AQuality);
  // A temporary block has had its one exchange: a write answers its writers, and the
  // block leaves its list.
  void FinishTemporary(TBlock* ABlock, bool ASuccess);

  // One pass over the block tags: a client's write to "Enable", "TryCount", "TryDelay",
  // "Period" or "ResPeriod" changes the tag's block, "TryCounter" mirrors the block's error
  // counter and a kind's own block tags take their value from BlockTagValue. Each tag ends
  // good; a tag that fails is reported and the pass goes on.
  void ProcessBlockTagsPass(const TBlockTagsRules& ARules);
  // A kind's own block tag takes its value here; true when it is one.
  virtual bool BlockTagValue(TTag*, TBlock*) { return false; }
  // A client's write has just disabled the block.
  virtual void BlockDisabled(TBlock*) {}
  // Adds ADelta to a counter system tag (SentPackets ...).
  static void IncCounter(TTag* ATag, uint32_t ADelta = 1);

 protected:
  bool Has(TPermision APermission) const { return (FPermissions & APermission) != 0; }
  static int Idx(int AIndex) { return AIndex == 1 ? 1 : 0; }
  // The step's parts (DevicePollStep.cpp).
  void UpdateLinkState();
  void CheckSecondChannel();
  // The current channel is down: no request goes out, so no block would fail there.
  void CheckCurrentLine();
  int GetSecondChannelIndex();
  bool IsSecondChannelReady(int AIndex);
  void SendNextBlock();
  // Makes the task an exchange of the block: the request and the bytes of it the traffic log
  // hides (none unless given: a new request never inherits an earlier one's), no reply yet, the
  // device's port settings of the channel of that index; active. The caller queues it.
  void ArmTask(TChannelTask* ATask, const uint8_t* ARequest, size_t ASize, TBlock* ABlock, bool AWriteable,
               int AChannelIndex, std::vector<TChannelTask::TSecretBytes> ASecret = {});
  // Queues a task on the channel of that index (its write queue for a write exchange).
  void QueueTask(TChannelTask* ATask, int AChannelIndex);
  void RefuseWriteTasks();
  void LoadChannel(const pugi::xml_node& ANode, int AIndex);
  void SaveChannel(INode& ANode, int AIndex) const;

  TPermisions FPermissions = 0;
  TDeviceType FDeviceType = dtNone;
  uint32_t FMaxReceiveSize = 0x8000;
  TDeviceGroup* FOwner = nullptr;
  std::string FName;
  bool FChannelWasConnected = false;
  std::string FDescription;
  bool FOldConnected = false;
  // Set when a system tag changed or was written, or a block's exchange ended: the
  // system-tag pass has something to look at.
  std::atomic<bool> FSystemTagsDue{true};
  std::unique_ptr<TTagsList> FTags;
  std::unique_ptr<TTagsList> FSystemTags;
  std::unique_ptr<TTagsList> FHistoryTags;
  THistoryOperationsList FHistOperations;
  std::unique_ptr<TTagsList> FReadHistoryTags;
  std::unique_ptr<TTagsList> FBlocksTags;
  std::unique_ptr<TTagsList> FWriteTags;
  std::vector<TDeviceWriteTaskPtr> FWriteTasks;
  TSystemTag* FConnectedTag = nullptr;
  TSystemTag* FMainConnectedTag = nullptr;
  TSystemTag* FResConnectedTag = nullptr;
  TSystemTag* FChannNumTag = nullptr;
  TSystemTag* FChanChangeTag = nullptr;
  TSystemTag* FPollTag = nullptr;
  TSystemTag* FDescTag = nullptr;
  TSystemTag* FEnableTag = nullptr;
  TSystemTag* FIDTag = nullptr;
  TSystemTag* FSentTag = nullptr;
  TSystemTag* FRecTag = nullptr;
  TSystemTag* FBadTag = nullptr;
  TSystemTag* FGoodTag = nullptr;
  TSystemTag* FResetFlag = nullptr;
  int FCurrChannel = 0;
  int FBlockIndex = 0;
  // The read blocks' next due times, kept between passes while the blocks' stamp, the list
  // and the channel stay the same (ReadScheduleKnown).
  struct TReadSchedule {
    const TBlocksList* List = nullptr;
    uint32_t Stamp = 0;
    int Channel = -1;
    bool Known = false;
    int64_t NextDue = 0;  // no block is due for GetNextBlock before this tick
    int64_t ExecDue = 0;  // the earliest GetExecuteTime
  };
  TReadSchedule FReadSchedule;
  // No step is needed before this tick (0: step every pass); see Resting.
  int64_t FRestUntil = 0;
  std::atomic<bool> FStepsWoken{false};
  // True when FReadSchedule holds the blocks' due times; recomputes them after a change.
  bool ReadScheduleKnown();
  bool FUseChannelSettings[2] = {true, true};
  std::unique_ptr<TComPortSettings> FConnSett[2];
  TGUID FChannelsGuid[2]{};
  IDeviceChannel* FChannels[2] = {nullptr, nullptr};
  bool FConnected[2] = {false, false};
  TChannelSwitch FChanelSwitch = csManual;
  // Set by the window and client writes, taken by the device thread.
  std::atomic<bool> FChangeChannel{false};
  TGroup* FSystemGroup = nullptr;
  std::unique_ptr<TGroupList> FSystemGroups;
  TGroup* FBlocksGroup = nullptr;
  std::unique_ptr<TBlocksList> FReadBlocks;
  std::unique_ptr<TBlocksList> FWriteBlocks;
  std::unique_ptr<TGroupList> FGroups;
  std::unique_ptr<TChannelTask> FTask;
  std::unique_ptr<TChannelTask> FCheckTask;
  TBlock* FCheckBlock = nullptr;
  // Enable off dropped the temporary blocks while an exchange held one: they go once it ends.
  bool FDropTemporaryBlocks = false;
  bool FStartFailed = false;
  int64_t FSecondChannelTime = 0;
  uint32_t FSecondChannelPeriod = DEFAULT_SECOND_CHANNEL_PERIOD;
  bool FAllTagsBad = false;
  bool FEnablePoll = true;
  bool FSecondChannelFail = false;
  // Per line: seen connected since the start or since its loss was marked.
  bool FLineWasConnected[2] = {false, false};
  bool FPollAfterWrite = false;
  std::string FMQTTBroker;
  TGUID FMQTTBrokerGuid{};
  bool FMQTTAutoConfig = false;
  TMQTTNamingRule FMQTTNaming = mqttNameManual;

 private:
  bool FInitialized = false;
  TGUID FIdentity = CreateGUID();
  std::vector<std::string> FLoadRefusals;
};

// While it lives, this thread's device messages go nowhere: a save reads its own document back
// to find what the loader would refuse, and that is no load to log.
class TQuietDeviceMessages {
 public:
  TQuietDeviceMessages();
  ~TQuietDeviceMessages();
  TQuietDeviceMessages(const TQuietDeviceMessages&) = delete;
  TQuietDeviceMessages& operator=(const TQuietDeviceMessages&) = delete;

 private:
  bool FOld;
};

// The one way to make a device: construct, then run the kind's creation steps.
template <class T, class... TArgs>
std::unique_ptr<T> MakeDevice(TArgs&&... AArgs) {
  auto device = std::make_unique<T>(std::forward<TArgs>(AArgs)...);
  device->Initialize();
  return device;
}

}  // namespace zorvu
