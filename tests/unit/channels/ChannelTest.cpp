// The channel base: settings copies and change rules, accessors, persistence, the
// activity check, error and traffic logging, task selection, and the channel list.
#include "channels/Channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "channels/ChannelsList.h"
#include "channels/ComPort.h"
#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "model/AppStateUnit.h"
#include "model/ConfigTree.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

// The base without a line or a thread of its own: the tests drive its worker steps.
class TTestChannel : public TChannel {
 public:
  // The line operations below are stubs that report success, so the tests can run the worker steps
  // without a port or a thread.
  TTestChannel() : TChannel(ctSerial) { InitSettings(); }
  std::unique_ptr<TUniqueObject> CreateInstance() const override { return std::make_unique<TTestChannel>(); }
  std::string GetShortDescription() const override { return Name() + " (T)"; }
  std::string GetAddress() const override { return "ADDR"; }
  std::string GetChannelTypeString() const override { return "TEST"; }
  void ProcessQueue() override {}
  bool Connect() override { return true; }
  void ResetReceiveBuffer() override {}
  bool SendRequest() override { return true; }
  bool ReceiveAnswer(uint32_t) override { return true; }
  bool ApplyTaskSettings() override { return true; }

  using TChannel::FinishTask;
  using TChannel::Reply;
  using TChannel::RequestMasks;
  using TChannel::SelectTask;
  using TChannel::SettingsSect;
  using TChannel::Task;
  // Casts the current settings copy to serial settings, which holds because CreateSettings below
  // makes TSerialSettings.
  TSerialSettings& Current() { return static_cast<TSerialSettings&>(CurrSettings()); }

 protected:
  std::unique_ptr<TChannelSettings> CreateSettings() const override { return std::make_unique<TSerialSettings>(); }
};

class ChannelTest : public ::testing::Test {
 protected:
  // A manual clock starting at 100000 ms lets the activity tests move time by hand with Advance.
  void SetUp() override {
    Clock = InstallManualClock(100000);
    Channel.SetName("К1");
  }
  // The channel is stopped and the running flag cleared after each test, including the tests that
  // never started it.
  void TearDown() override {
    Channel.Stop();
    AppState().SetRunning(false);
  }
  // Start runs before the running flag is set; from then on the accessors read the copy that the
  // run began with.
  void StartRunning() {
    Channel.Start();
    AppState().SetRunning(true);
  }

  // Members are destroyed in reverse order, so the channel goes before the clock, the log capture
  // and the runtime scope.
  TRuntimeScope Scope;
  test::TLogCapture Log;
  std::shared_ptr<TManualClock> Clock;
  TTestChannel Channel;
};

// ---- settings copies -------------------------------------------------------------------

TEST(ChannelSettings, SerialChangesAndWhatNeedsAReconnect) {
  // Each case changes one field of a copy of previous and states whether the copies still compare
  // equal and whether the change needs the line reopened.
  struct TCase {
    const char* Name;
    std::function<void(TSerialSettings&)> Change;
    bool Same;
    bool Reconnect;
  } cases[] = {
      {"nothing", [](TSerialSettings&) {}, true, false},
      {"timeout", [](TSerialSettings& s) { s.SetTimeout(5); }, false, false},
      {"delay", [](TSerialSettings& s) { s.SetDelay(5); }, false, false},
      {"interval", [](TSerialSettings& s) { s.SetInterval(5); }, false, false},
      {"baud", [](TSerialSettings& s) { s.Line().SetBaudRate(19200); }, false, false},
      {"byte size", [](TSerialSettings& s) { s.Line().SetByteSize(7); }, false, false},
      {"parity", [](TSerialSettings& s) { s.Line().SetParity(2); }, false, false},
      {"stop bits", [](TSerialSettings& s) { s.Line().SetStopBits(2); }, false, false},
      {"rts", [](TSerialSettings& s) { s.Line().SetRTSMode(3); }, false, false},
      {"dtr", [](TSerialSettings& s) { s.Line().SetDTRMode(1); }, false, false},
      {"cts", [](TSerialSettings& s) { s.Line().SetCTSEnable(true); }, false, false},
      {"dsr", [](TSerialSettings& s) { s.Line().SetDSREnable(true); }, false, false},
      {"port", [](TSerialSettings& s) { s.Line().SetPortName("COM2"); }, false, true},
      {"port letter case", [](TSerialSettings& s) { s.Line().SetPortName("com1"); }, false, true},
      {"enable devices", [](TSerialSettings& s) { s.SetEnableDevices(false); }, true, false},
      {"enable disconnect", [](TSerialSettings& s) { s.SetEnableDisconnect(true); }, true, false},
  };
  // IsSame ignores the EnableDevices and EnableDisconnect flags, while a port name that differs
  // only in letter case counts as a change and asks for a reconnect.
  for (const auto& c : cases) {
    TSerialSettings previous, current;
    previous.Line().SetPortName("COM1");
    previous.Line().SetBaudRate(9600);
    previous.SetTimeout(1000);
    current.Assign(previous);
    c.Change(current);
    EXPECT_EQ(current.IsSame(previous), c.Same) << c.Name;
    // NeedReconect takes no argument and is asked of current alone; once previous has been
    // assigned from current, current must report the copies equal and no reconnect.
    EXPECT_EQ(current.NeedReconect(), c.Reconnect) << c.Name;
    previous.Assign(current);
    EXPECT_TRUE(current.IsSame(previous)) << c.Name << ": Assign copies every compared field";
    EXPECT_FALSE(current.NeedReconect()) << c.Name;
  }
}

// Host, port and address family need the line reopened; reconnect period, inactivity and time-out
// change the settings without it, and Ping is not compared at all.
TEST(ChannelSettings, TcpClientChangesAndWhatNeedsAReconnect) {
  struct TCase {
    const char* Name;
    std::function<void(TEthSettings&)> Change;
    bool Same;
    bool Reconnect;
  } cases[] = {
      {"host", [](TEthSettings& s) { s.SetHost("10.0.0.1"); }, false, true},
      {"port", [](TEthSettings& s) { s.SetPort(503); }, false, true},
      {"ipv4", [](TEthSettings& s) { s.SetIPv4(false); }, false, true},
      {"reconnect period", [](TEthSettings& s) { s.SetReconnectPeriod(1); }, false, false},
      {"inactivity", [](TEthSettings& s) { s.SetInactiveTime(30); }, false, false},
      {"timeout", [](TEthSettings& s) { s.SetTimeout(1); }, false, false},
      {"ping", [](TEthSettings& s) { s.SetPing(true); }, true, false},
  };
  for (const auto& c : cases) {
    TEthSettings previous, current;
    previous.SetHost("localhost");
    previous.SetPort(502);
    previous.SetIPv4(true);
    current.Assign(previous);
    c.Change(current);
    EXPECT_EQ(current.IsSame(previous), c.Same) << c.Name;
    EXPECT_EQ(current.NeedReconect(), c.Reconnect) << c.Name;
  }
}

// While stopped, SetTimeout writes the configuration copy; while running, setters and accessors
// use the current copy, and clearing the running flag shows the configuration value again.
TEST_F(ChannelTest, AccessorsUseTheCurrentCopyOnlyWhileRunning) {
  Channel.SetTimeout(700);
  StartRunning();
  EXPECT_EQ(Channel.Timeout(), 700u) << "the run starts from the configuration copy";
  Channel.SetTimeout(250);
  EXPECT_EQ(Channel.Timeout(), 250u);
  AppState().SetRunning(false);
  EXPECT_EQ(Channel.Timeout(), 700u) << "the configuration copy keeps its value";

  // Saving while running writes the run-time values.
  AppState().SetRunning(true);
  // The saved timeout attribute is 250 from the current copy, not 700 from the configuration.
  TXmlConfig config;
  Channel.SaveSettings(*config.GetRoot());
  EXPECT_EQ(std::string(config.Document().child("root").attribute("timeout").value()), "250");
}

// The first check after Start sees no change; a time-out change is logged by the next check only,
// and a port change both logs and returns true to ask for a reconnect.
TEST_F(ChannelTest, SettingsChangeIsLoggedOnceAndOnlyAPortChangeReconnects) {
  StartRunning();
  EXPECT_FALSE(Channel.CheckSettingsChange());
  Channel.SetTimeout(500);
  EXPECT_FALSE(Channel.CheckSettingsChange()) << "a time-out alone keeps the line";
  EXPECT_FALSE(Channel.CheckSettingsChange());
  // The repeated check after the same change logs nothing more, so the count stays at 1.
  EXPECT_EQ(Log.Count("Смена настроек в канале К1 (T)"), 1);

  Channel.Current().Line().SetPortName("COM7");
  EXPECT_TRUE(Channel.CheckSettingsChange());
  EXPECT_EQ(Log.Count("Смена настроек в канале"), 2);

  // A busy settings lock only puts the check off.
  Channel.SetTimeout(10);
  // Two promises order the threads: locked makes the test wait until the holder owns the lock, and
  // release keeps the holder inside until the first check has returned.
  std::promise<void> locked, release;
  std::thread holder([&] {
    auto guard = LockCritSection(Channel.SettingsSect());
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  EXPECT_FALSE(Channel.CheckSettingsChange());
  release.set_value();
  holder.join();
  EXPECT_FALSE(Channel.CheckSettingsChange());
  EXPECT_EQ(Log.Count("Смена настроек в канале"), 3) << "the change is seen once the lock is free";
}

// Before the run, SetEnableDevices changes the configuration only and neither logs nor calls the
// hook; while running, false makes the channel inactive at once, logs, and calls the hook with
// this channel.
TEST_F(ChannelTest, DisablingDevicesWhileRunning) {
  std::vector<std::pair<TChannel*, bool>> calls;
  ChannelHooks().EnableDevices = [&](TChannel& channel, bool enable) { calls.emplace_back(&channel, enable); };

  Channel.SetEnableDevices(false);  // not running: the configuration copy only
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Log.Count("опрос всех устройств"), 0);
  // Devices are enabled again before Start, so the run begins with the channel active.
  Channel.SetEnableDevices(true);

  StartRunning();
  ASSERT_TRUE(Channel.IsActive());
  Channel.SetEnableDevices(false);
  EXPECT_FALSE(Channel.IsActive()) << "inactive at once";
  EXPECT_FALSE(Channel.EnableDevices());
  EXPECT_EQ(Log.Count("Запрещен опрос всех устройств на канале \"К1 (T)\""), 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(static_cast<TChannel*>(&Channel), false));

  // Enabling again logs the matching message once and calls the hook again with true.
  Channel.SetEnableDevices(true);
  EXPECT_EQ(Log.Count("Разрешен опрос всех устройств на канале \"К1 (T)\""), 1);
  EXPECT_EQ(calls.back().second, true);
}

// ---- activity ----------------------------------------------------------------------------

TEST_F(ChannelTest, ActivityFollowsReportedTimes) {
  // The clock starts at 100000 ms; each step below advances it, so the once-a-second limit and the
  // reported times decide the state.
  StartRunning();
  Channel.SetIsActive(false);
  Channel.CheckActivity();
  EXPECT_TRUE(Channel.IsActive()) << "the time 0 added at Start makes the first check active";

  Clock->Advance(1000);
  Channel.CheckActivity();
  EXPECT_FALSE(Channel.IsActive()) << "no device reported a time";

  // A time 60000 ms ahead still counts as reported; only EnableDisconnect makes the distance to it
  // matter, as the next test shows.
  Channel.AddExecuteTime(static_cast<int64_t>(GetTickCountMs()) + 60000);
  Clock->Advance(500);
  Channel.CheckActivity();
  EXPECT_FALSE(Channel.IsActive()) << "the check runs at most once a second";
  Clock->Advance(500);
  Channel.CheckActivity();
  EXPECT_TRUE(Channel.IsActive()) << "without EnableDisconnect any reported time keeps the line";

  // The time 0 is reported after disabling, so it does not keep the channel active.
  Channel.SetEnableDevices(false);
  Channel.AddExecuteTime(0);
  Clock->Advance(1000);
  Channel.CheckActivity();
  EXPECT_FALSE(Channel.IsActive()) << "devices disabled";
}

// With EnableDisconnect and a time-out of 1000 ms, the line is kept only while the next reported
// poll falls within 2000 ms of now.
TEST_F(ChannelTest, IdleReleaseWithEnableDisconnect) {
  Channel.SetEnableDisconnect(true);
  Channel.SetTimeout(1000);
  StartRunning();
  Channel.CheckActivity();
  ASSERT_TRUE(Channel.IsActive());

  const auto now = [] { return static_cast<int64_t>(GetTickCountMs()); };
  Clock->Advance(1000);
  // A poll 10000 ms ahead is five times the 2000 ms limit.
  Channel.AddExecuteTime(now() + 10000);
  Channel.CheckActivity();
  EXPECT_FALSE(Channel.IsActive()) << "the next poll is further than twice the time-out";

  Clock->Advance(1000);
  // A poll 2000 ms ahead, exactly twice the time-out, still counts as within the limit.
  Channel.AddExecuteTime(now() + 2000);
  Channel.CheckActivity();
  EXPECT_TRUE(Channel.IsActive()) << "a poll within twice the time-out";

  // Queued work keeps the line whatever the times; the check then runs again next pass.
  Clock->Advance(1000);
  Channel.SetIsActive(false);
  // The queue holds the address of this local task, so it is cleared from the queue before the
  // task goes out of scope.
  TChannelTask task;
  task.SetActive(true);
  Channel.ReadQueue().Add(&task);
  // The clock is not advanced here: an active task in the read queue keeps the channel active even
  // though it was just set inactive.
  Channel.CheckActivity();
  EXPECT_TRUE(Channel.IsActive());
  Channel.ReadQueue().Clear();
  Channel.AddExecuteTime(now() + 10000);
  Channel.CheckActivity();
  EXPECT_FALSE(Channel.IsActive()) << "checked again on the next pass, not a second later";
}

// A failed line that no device needs waits like a released one, so that the next work opens it;
// a line still wanted, a line still open and a channel whose devices are disabled keep their state.
TEST_F(ChannelTest, FailedLineNoDeviceNeedsWaitsAsIdle) {
  // Each case starts a fresh run, sets the connection state after the first check, and one second
  // later checks both activity and connection state.
  struct TCase {
    const char* Name;
    bool EnableDisconnect;
    bool EnableDevices;
    TChanConnectState Before;
    bool TimeReported;  // a poll due at once
    bool Active;
    TChanConnectState After;
  } cases[] = {
      {"failed, nothing planned", false, true, csDisconnected, false, false, csPending},
      {"failed, nothing planned, idle release", true, true, csDisconnected, false, false, csPending},
      {"failed, a poll due", false, true, csDisconnected, true, true, csDisconnected},
      {"failed, devices disabled", false, false, csDisconnected, true, false, csDisconnected},
      {"open, nothing planned (the worker releases it)", false, true, csConnected, false, false, csConnected},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Channel.SetEnableDisconnect(c.EnableDisconnect);
    StartRunning();
    Channel.SetEnableDevices(c.EnableDevices);
    Channel.CheckActivity();  // the first check: the time 0 of Start
    Channel.SetConnectedState(c.Before);
    if (c.TimeReported) Channel.AddExecuteTime(0);
    Clock->Advance(1000);
    Channel.CheckActivity();
    EXPECT_EQ(Channel.IsActive(), c.Active);
    EXPECT_EQ(int(Channel.ConnectedState()), int(c.After));
    // Stopping and clearing the running flag at the end of each case makes the next StartRunning
    // begin a new run.
    Channel.Stop();
    AppState().SetRunning(false);
  }
}

// ---- task selection ---------------------------------------------------------------------

TEST_F(ChannelTest, SelectionOrderWithdrawalAndMasks) {
  // The four tasks live on the stack and the queues hold their addresses; each is made active
  // before it is queued.
  StartRunning();
  TChannelTask read1, read2, write, dropped;
  for (TChannelTask* t : {&read1, &read2, &write, &dropped}) t->SetActive(true);
  Channel.ReadQueue().Add(&dropped);
  Channel.ReadQueue().Add(&read1);
  Channel.ReadQueue().Add(&read2);
  // dropped is queued first and then made inactive, so SelectTask has to get past it to reach
  // read1.
  dropped.SetActive(false);  // its device abandoned it
  // read1's traffic mask starts at offset 1 and covers 2 bytes; SelectTask copies it into
  // RequestMasks for the selected task.
  Channel.SetTaskTrafficMask(&read1, {{1, 2}});

  ASSERT_TRUE(Channel.SelectTask());
  EXPECT_EQ(Channel.Task(), &read1) << "an abandoned head is withdrawn on the way";
  EXPECT_TRUE(dropped.Finished());
  EXPECT_EQ(dropped.SendTime(), TASK_WITHDRAWN);
  ASSERT_EQ(Channel.RequestMasks().size(), 1u);
  EXPECT_EQ(Channel.RequestMasks()[0].Offset, 1u);

  // A write task queued during an exchange waits for its end, then goes first.
  Channel.WriteQueue().Add(&write);
  // Selecting again while read1 is unfinished returns read1, so the write queued in the meantime
  // waits.
  ASSERT_TRUE(Channel.SelectTask());
  EXPECT_EQ(Channel.Task(), &read1);
  // The one-byte reply becomes read1's received buffer when FinishTask runs.
  Channel.Reply() = {0xAA};
  Channel.FinishTask();
  EXPECT_TRUE(read1.Finished());
  EXPECT_EQ(read1.GetRecBuff(), std::vector<uint8_t>{0xAA});
  ASSERT_TRUE(Channel.SelectTask());
  EXPECT_EQ(Channel.Task(), &write);
  EXPECT_TRUE(Channel.RequestMasks().empty()) << "masks belong to their own task";
  // The write finishes with no reply, so its received size is 0.
  Channel.FinishTask();
  EXPECT_EQ(write.RecSize(), 0u);

  // The task in progress abandoned by its device is withdrawn at the next look.
  // Bytes the task itself marks secret (a copy of it made by a pool keeps them) are masked too.
  read2.SetSecretBytes({{3, 6}});
  ASSERT_TRUE(Channel.SelectTask());
  EXPECT_EQ(Channel.Task(), &read2);
  ASSERT_EQ(Channel.RequestMasks().size(), 1u);
  EXPECT_EQ(Channel.RequestMasks()[0].Offset, 3u);
  EXPECT_EQ(Channel.RequestMasks()[0].Count, 6u);
  // read2 is made inactive while it is the selected task; the next SelectTask finishes it with
  // TASK_WITHDRAWN, finds the queues empty and returns false.
  read2.SetActive(false);
  EXPECT_FALSE(Channel.SelectTask());
  EXPECT_TRUE(read2.Finished());
  EXPECT_EQ(read2.SendTime(), TASK_WITHDRAWN);
  EXPECT_TRUE(Channel.ReadQueue().IsEmpty());
  EXPECT_FALSE(Channel.SelectTask());
}

// ---- logging -----------------------------------------------------------------------------

TEST_F(ChannelTest, RepeatedErrorIsLoggedOnce) {
  // For A, A, B, A, A only a repeat of the text just reported is dropped, so A is logged twice
  // (first and after B) and B once.
  for (const char* text : {"A", "A", "B", "A", "A"}) Channel.ReportError(text);
  EXPECT_EQ(Log.Count("Канал \"К1 (T)\". Ошибка: A"), 2);
  EXPECT_EQ(Log.Count("Канал \"К1 (T)\". Ошибка: B"), 1);
}

TEST(TrafficLog, LineFormatAndMasks) {
  const uint8_t frame[] = {0x01, 0x03, 0xAB, 0xCD, 0xEF, 0x0A};
  // A line is the address, SEND or REC, the byte count, then the first Count bytes as upper-case
  // hex separated by spaces, with masked bytes printed as **.
  struct TCase {
    bool Outgoing;
    uint32_t Count;
    TTrafficMasks Masks;
    const char* Line;
  } cases[] = {
      {true, 6, {}, "COM1;SEND;6;01 03 AB CD EF 0A"},
      {false, 2, {}, "COM1;REC;2;01 03"},
      {true, 6, {{2, 3}}, "COM1;SEND;6;01 03 ** ** ** 0A"},
      {true, 6, {{0, 1}, {5, 1}}, "COM1;SEND;6;** 03 AB CD EF **"},
      {true, 6, {{4, 100}}, "COM1;SEND;6;01 03 AB CD ** **"},
      {true, 6, {{0xFFFFFFFF, 2}}, "COM1;SEND;6;01 03 AB CD EF 0A"},
      {true, 6, {{3, 0}}, "COM1;SEND;6;01 03 AB CD EF 0A"},
  };
  // Mask {2,3} hides bytes 2 to 4; {4,100} is cut at the end of the six-byte frame; an offset of
  // 0xFFFFFFFF lies past the frame and a count of 0 hides nothing.
  for (const auto& c : cases) EXPECT_EQ(TrafficLogText("COM1", c.Outgoing, frame, c.Count, c.Masks), c.Line);
}

TEST_F(ChannelTest, TrafficGoesToTheChannelsOwnSource) {
  const uint8_t frame[] = {0x10, 0x20};
  Channel.WriteTrafficLog(frame, 2, true);  // not started: no source, nothing logged
  StartRunning();
  // Of the writes after Start, the zero-length frame logs nothing, so one record remains, from the
  // two-byte received frame.
  Channel.WriteTrafficLog(frame, 0, true);
  Channel.WriteTrafficLog(frame, 2, false, 0, {{1, 1}});
  auto records = Log.Records();
  ASSERT_EQ(records.size(), 1u);
  // The record carries the channel's name and the channels source code, uses GetAddress as the
  // line prefix, and masks byte 1.
  EXPECT_EQ(records[0]->GetSourceName(), "К1");
  EXPECT_EQ(records[0]->GetSourceCode(), lscChannels);
  EXPECT_EQ(records[0]->GetLogString(), "ADDR;REC;2;10 **");
}

// ---- persistence and copies ---------------------------------------------------------------

TEST(SerialChannelSettings, LoadDefaultsByteSizeAndRoundTrip) {
  TRuntimeScope scope;
  TXmlDocument doc;
  // Only the byte attribute is present, so each other field checked below shows its reading
  // default.
  ASSERT_TRUE(LoadXmlText(doc, "<c byte=\"5\"/>"));
  TSerialChannel loaded;
  loaded.LoadSettings(doc.first_child());
  EXPECT_EQ(loaded.ByteSize(), 8) << "a byte size outside 7..8 becomes 8";
  EXPECT_EQ(loaded.Name(), "Канал");
  EXPECT_EQ(loaded.PortName(), "COM1");
  EXPECT_EQ(loaded.BaudRate(), 9600u);
  EXPECT_EQ(loaded.Timeout(), 1000u);
  EXPECT_EQ(loaded.Interval(), 4u);
  EXPECT_EQ(loaded.Delay(), 10u) << "the reading default differs from a new channel's 0";
  EXPECT_TRUE(loaded.EnableDevices());
  EXPECT_TRUE(loaded.EnableOPC());
  EXPECT_FALSE(loaded.EnableDisconnect());

  // Each field is set away from its default, so both the save and load round trip and the clone
  // show every one of them.
  TSerialChannel source;
  source.SetName("Линия 2");
  source.SetDescription("щит А");
  source.SetPortName("/dev/ttyUSB0");
  source.SetBaudRate(115200);
  source.SetByteSize(7);
  source.SetParity(2);
  source.SetStopBits(2);
  source.SetRTSMode(3);
  source.SetDTRMode(1);
  source.SetCTSEnable(true);
  source.SetDSREnable(true);
  source.SetTimeout(300);
  source.SetDelay(20);
  source.SetInterval(15);
  source.SetEnableDevices(false);
  source.SetEnableOPC(false);
  source.SetEnableDisconnect(true);
  TXmlConfig config;
  source.SaveSettings(*config.GetRoot());
  TSerialChannel back;
  back.LoadSettings(config.Document().child("root"));
  // The save writes the serial keyword as the type attribute alongside the fields.
  EXPECT_EQ(std::string(config.Document().child("root").attribute("type").value()), "serial");

  // CloneSelf(false) keeps the unique number and CloneSelf(true) makes a new one; the loaded copy
  // and the clone must both match the source field by field.
  auto clone = source.CloneSelf(false);
  for (TSerialChannel* c : {&back, static_cast<TSerialChannel*>(clone.get())}) {
    EXPECT_EQ(c->Name(), "Линия 2");
    EXPECT_EQ(c->Description(), "щит А");
    EXPECT_EQ(c->PortName(), "/dev/ttyUSB0");
    EXPECT_EQ(c->BaudRate(), 115200u);
    EXPECT_EQ(c->ByteSize(), 7);
    EXPECT_EQ(c->Parity(), 2);
    EXPECT_EQ(c->StopBits(), 2);
    EXPECT_EQ(c->RTSMode(), 3);
    EXPECT_EQ(c->DTRMode(), 1);
    EXPECT_TRUE(c->CTSEnable());
    EXPECT_TRUE(c->DSREnable());
    EXPECT_EQ(c->Timeout(), 300u);
    EXPECT_EQ(c->Delay(), 20u);
    EXPECT_EQ(c->Interval(), 15u);
    EXPECT_FALSE(c->EnableDevices());
    EXPECT_FALSE(c->EnableOPC());
    EXPECT_TRUE(c->EnableDisconnect());
  }
  EXPECT_EQ(clone->UniqueNumber(), source.UniqueNumber());
  EXPECT_NE(source.CloneSelf(true)->UniqueNumber(), source.UniqueNumber());

  // Damaged numbers do not load silently.
  ASSERT_TRUE(LoadXmlText(doc, "<c baud=\"fast\"/>"));
  EXPECT_THROW(loaded.LoadSettings(doc.first_child()), EXmlError);
}

TEST(ChannelsList, NamesLookupAndKinds) {
  TRuntimeScope scope;
  TChannelsList list;
  auto a = TChannelsList::CreateChannel("serial");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ChannelType(), ctSerial);
  EXPECT_EQ(a->ChannelTypeString(), "SERIAL");
  // An empty name is replaced on Add by the numbered default name with the lowest free number, 1
  // and then 2.
  a->SetName("");
  auto b = TChannelsList::CreateChannel("serial");
  b->SetName("");
  TChannel* first = a.get();
  EXPECT_EQ(list.Add(std::move(a)), 0);
  EXPECT_EQ(list.Add(std::move(b)), 1);
  EXPECT_EQ(list.GetChannel(0)->Name(), "Канал №1");
  EXPECT_EQ(list.GetChannel(1)->Name(), "Канал №2");
  EXPECT_EQ(list.FindChannelByName("КАНАЛ №2"), 1) << "names compare without letter case";
  EXPECT_EQ(list.FindChannelByName("Канал №3"), -1);
  // Lookup by unique number returns the channel itself, and a fresh GUID matches none; indexes
  // outside 0..Count-1 give null.
  EXPECT_EQ(list.GetChannelByUniqueID(first->UniqueNumber()), first);
  EXPECT_EQ(list.GetChannelByUniqueID(CreateGUID()), nullptr);
  EXPECT_EQ(list.GetChannel(2), nullptr);
  EXPECT_EQ(list.GetChannel(-1), nullptr);

  // The first free number: a removed channel's name is given again.
  list.Remove(first);
  std::unique_ptr<TChannel> owned(first);
  EXPECT_EQ(list.IndexOf(first), -1);
  auto c = TChannelsList::CreateChannel("serial");
  c->SetName("");
  // Number 1 is free again while 2 is still taken, so the new channel gets number 1 and lands at
  // index 1, after the remaining channel.
  list.Add(std::move(c));
  EXPECT_EQ(list.GetChannel(1)->Name(), "Канал №1");

  // Keywords are matched case-sensitively: "Serial" fails, as do the empty string and an unknown
  // word.
  for (const char* text : {"Serial", "", "modem"}) EXPECT_EQ(TChannelsList::CreateChannel(text), nullptr) << text;
}

// Which channels a run starts, and the shared worker's place in the order.
TEST(ChannelsList, StartsTheUsedChannelsOnceAndTheSharedWorkerAfterThem) {
  TRuntimeScope scope;
  test::TLogCapture log;
  std::vector<std::string> events;
  // The worker records each call into the shared event list, so the expected sequence shows how
  // the list interleaves it with the channels.
  struct TWorker : IChannelsWorker {
    std::vector<std::string>& Events;
    explicit TWorker(std::vector<std::string>& events) : Events(events) {}
    void AddChannel(TChannel* channel) override { Events.push_back("add " + channel->Name()); }
    void Start() override { Events.push_back("worker start"); }
    void Stop() override { Events.push_back("worker stop"); }
  };
  // Channels c3 and c4 ask for a shared worker; each override records its call next to the base
  // behaviour.
  struct TRecordingChannel : TTestChannel {
    std::vector<std::string>* Events = nullptr;
    bool Shared = false;
    bool NeedsSharedWorker() const override { return Shared; }
    std::unique_ptr<IChannelsWorker> CreateSharedWorker() const override {
      Events->push_back("worker made");
      return std::make_unique<TWorker>(*Events);
    }
    void Start() override {
      TTestChannel::Start();
      Events->push_back("start " + Name());
    }
    void Stop() override {
      Events->push_back("stop " + Name());
      TTestChannel::Stop();
    }
  };
  TChannelsList list;
  TRecordingChannel* ch[5];
  for (int i = 0; i < 5; ++i) {
    auto channel = std::make_unique<TRecordingChannel>();
    channel->SetName("c" + std::to_string(i));
    channel->Events = &events;
    channel->Shared = i >= 3;
    ch[i] = channel.get();
    list.Add(std::move(channel));
  }
  // c4 is only a reserve without a main channel, c0 is used twice, c2 by nobody.
  list.Start({{ch[1], ch[0]}, {nullptr, ch[4]}, {ch[0], nullptr}, {ch[3], nullptr}});
  EXPECT_EQ(events, (std::vector<std::string>{"start c1", "start c0", "worker made", "add c3", "start c3",
                                              "worker start"}));
  EXPECT_EQ(ch[2]->BuffLogSource(), nullptr) << "a channel nobody uses is not started";
  events.clear();
  // Stop stops the worker first, then calls Stop on all five channels in list order, c2 and c4
  // included although they never started.
  list.Stop();
  EXPECT_EQ(events, (std::vector<std::string>{"worker stop", "stop c0", "stop c1", "stop c2", "stop c3", "stop c4"}));
}

}  // namespace
}  // namespace zorvu
