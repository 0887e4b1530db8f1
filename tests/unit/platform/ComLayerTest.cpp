// Our COM layer: interface tables, the task allocator, VARIANT conversions, the apartment
// loop's timers and send/post order, the Global Interface Table and inter-thread streams,
// and activation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/MainLoop.h"
#include "platform/com/Variant.h"

namespace zorvu {
namespace {

// An interface with its own IID. TTwo's First returns 1, so a caller can tell which interface a
// pointer reached.
class IFirst : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0x11111111, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  virtual int First() = 0;
};
class ISecond : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0x22222222, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2);
  virtual int Second() = 0;
};

// Implements both interfaces. The constructor flag picks the interface table: the correct one, or
// one whose ISecond row hands out the IFirst pointer.
class TTwo : public TComImpl<IFirst, ISecond> {
 public:
  explicit TTwo(bool AWrongEntry = false) : FWrong(AWrongEntry) {}
  int First() override { return 1; }
  int Second() override { return 2; }

 protected:
  // Both tables are function-local statics, built once and shared by every TTwo. The per-object
  // flag only chooses which one is returned.
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    static const std::vector<TInterfaceEntry> good{ComEntry<TTwo, IFirst>(), ComEntry<TTwo, ISecond>()};
    // A row that lists ISecond's IID but hands out IFirst.
    static const std::vector<TInterfaceEntry> wrong{ComEntry<TTwo, IFirst>(),
                                                    TInterfaceEntry{&ISecond::IID_, ComEntry<TTwo, IFirst>().Cast}};
    return FWrong ? wrong : good;
  }

 private:
  bool FWrong;
};

// Every listed IID must give the interface of that IID: the table check a class passes.
bool TableIsSound(IUnknown* AObject, TComObject* AImpl) {
  void* first = nullptr;
  void* second = nullptr;
  // Each successful query adds a reference, and both are released below, so the check leaves the
  // count as it was. static_cast to each base applies that base's offset, so with the wrong row
  // the ISecond query gives back the IFirst address and the comparison fails.
  AObject->QueryInterface(IFirst::IID_, &first);
  AObject->QueryInterface(ISecond::IID_, &second);
  auto* impl = static_cast<TTwo*>(AImpl);
  const bool sound = first == static_cast<IFirst*>(impl) && second == static_cast<ISecond*>(impl);
  if (first) static_cast<IUnknown*>(first)->Release();
  if (second) static_cast<IUnknown*>(second)->Release();
  return sound;
}

TEST(ComObject, InterfaceTableAndCounting) {
  // Taking a baseline lets the final check see only the objects this test created.
  const int live = TComObject::LiveObjects();
  {
    auto good = CreateComObject<TTwo, IFirst>();
    EXPECT_TRUE(TableIsSound(good.Get(), ComObjectOf(good.Get())));
    auto wrong = CreateComObject<TTwo, IFirst>(true);
    EXPECT_FALSE(TableIsSound(wrong.Get(), ComObjectOf(wrong.Get()))) << "the wrong row is caught";
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(good->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    // Two references: the one held by good and the one the IUnknown query just added.
    EXPECT_EQ(ComObjectOf(good.Get())->RefCount(), 2u);
    ComPtr<IUnknown> none;
    // An unknown IID returns E_NOINTERFACE and leaves the out pointer null.
    EXPECT_EQ(good->QueryInterface(MakeGuid(9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9), none.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(none);
    // A null out pointer is answered with E_POINTER.
    EXPECT_EQ(good->QueryInterface(IFirst::IID_, nullptr), E_POINTER);
    // The object stays alive after being disconnected, because the ComPtrs still hold it; it is
    // freed when the block ends.
    EXPECT_EQ(CoDisconnectObject(good.Get()), S_OK);
    EXPECT_TRUE(ComObjectOf(good.Get())->Disconnected());
  }
  // Once the block's ComPtrs are gone, every object made inside it, including the wrong and the
  // disconnected ones, must have been freed.
  EXPECT_EQ(TComObject::LiveObjects(), live);
}

TEST(TaskAllocator, CountsAndStrings) {
  const int64_t start = CoTaskMemLiveCount();
  BSTR text = SysAllocStringUtf8("Уровень");
  // SysStringLen counts UTF-16 units, so the seven Cyrillic letters give 7, not their 14 UTF-8
  // bytes.
  EXPECT_EQ(SysStringLen(text), 7u);
  EXPECT_EQ(BstrToUtf8(text), "Уровень");
  LPWSTR wide = TaskStrDup("abc");
  EXPECT_EQ(WideToUtf8(wide), "abc");
  // The BSTR and the duplicated wide string each count as one live task-allocator block.
  EXPECT_EQ(CoTaskMemLiveCount(), start + 2);
  SysFreeString(text);
  CoTaskMemFree(wide);
  IMalloc* malloc = nullptr;
  // Blocks taken through the IMalloc from CoGetMalloc use the same count, so allocating and
  // freeing one leaves it at start.
  ASSERT_EQ(CoGetMalloc(1, &malloc), S_OK);
  void* block = malloc->Alloc(10);
  EXPECT_EQ(malloc->GetSize(block), 10u);
  malloc->Free(block);
  EXPECT_EQ(CoTaskMemLiveCount(), start);
}

TEST(Variant, ChangeTypeTable) {
  struct TCase {
    Value From;
    VARTYPE To;
    HRESULT Result;
    double Number;  // the converted number when it succeeds
  };
  // Halves round to even: 2.5 gives 2 and 3.5 gives 4. true becomes -1. 100000 does not fit in a
  // 16-bit integer and -1 does not fit in an unsigned one, so both overflow.
  const TCase cases[] = {
      {Value(int32_t{100000}), VT_I2, DISP_E_OVERFLOW, 0},
      {Value(2.5), VT_I4, S_OK, 2},
      {Value(3.5), VT_I2, S_OK, 4},
      {Value("12.5"), VT_R8, S_OK, 12.5},
      {Value("abc"), VT_R8, DISP_E_TYPEMISMATCH, 0},
      {Value(true), VT_I4, S_OK, -1},
      {Value(int32_t{-1}), VT_UI2, DISP_E_OVERFLOW, 0},
      {Value(uint16_t{65535}), VT_R4, S_OK, 65535},
      {Value(int32_t{7}), VT_ERROR, DISP_E_TYPEMISMATCH, 0},
      {Value(int32_t{7}), 9 /* VT_DISPATCH */, DISP_E_BADVARTYPE, 0},
      {Value(int64_t{5}), VT_UINT, S_OK, 5},
  };
  for (const TCase& c : cases) {
    // The trace labels any failure with the source value and the target type.
    SCOPED_TRACE(c.From.DebugString() + " -> " + std::to_string(c.To));
    TOleVariant from(c.From);
    TOleVariant to;
    EXPECT_EQ(VariantChangeType(&to, &from, 0, c.To), c.Result);
    // Failed conversions stop after the result code; the type and number are checked only on
    // success.
    if (c.Result != S_OK) continue;
    EXPECT_EQ(to.Get().vt, c.To);
    EXPECT_DOUBLE_EQ(VariantToValue(to.Get()).AsDouble(), c.Number);
  }
  // Text both ways, in place, and the copy of a BSTR array.
  const int64_t start = CoTaskMemLiveCount();
  {
    TOleVariant v(Value(int32_t{42}));
    // Source and destination are the same variant, so the conversion must read the old value
    // before replacing it.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(BstrToUtf8(v.Get().bstrVal), "42");
    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_BSTR;
    // Only element 0 is filled; element 1 stays a null BSTR, so copying and comparing must handle
    // a null element.
    array.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    static_cast<BSTR*>(array.parray->pvData)[0] = SysAllocStringUtf8("a");
    TOleVariant copy;
    // The live-count check after the block needs both the original, cleared by VariantClear, and
    // the copy, cleared when its TOleVariant is destroyed, to give back every block.
    ASSERT_EQ(VariantCopy(&copy, &array), S_OK);
    EXPECT_TRUE(VariantsEqual(copy.Get(), array));
    // An array variant cannot be converted to a number.
    EXPECT_EQ(VariantChangeType(&copy, &copy, 0, VT_R8), DISP_E_TYPEMISMATCH);
    VariantClear(&array);
  }
  EXPECT_EQ(CoTaskMemLiveCount(), start);
  EXPECT_EQ(ComVarType(272), VT_DATE);
  EXPECT_EQ(ComVarType(273), VT_BSTR);
}

// The manual clock moves only when Advance is called, so timers fire only when the test says so.
// SetUp binds the loop to the test thread, which makes a Send from this thread count as on-loop.
class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { Loop.BindToCurrentThread(); }
  TRuntimeScope Runtime;
  std::shared_ptr<TManualClock> Clock = InstallManualClock();
  TMainLoop Loop;
};

TEST_F(MainLoopTest, NoTickAfterKillEvenWhenDue) {
  const TTimerOwner first = NewTimerOwner();
  const TTimerOwner second = NewTimerOwner();
  int firstTicks = 0, secondTicks = 0;
  Loop.SetTimer(first, 100, [&] {
    ++firstTicks;
    Loop.KillTimer(second);  // the second's tick is due in the same pass
  });
  Loop.SetTimer(second, 100, [&] { ++secondTicks; });
  // The timers were set at time 0 with a 100 ms interval, so nothing is due yet.
  Loop.RunDue();
  EXPECT_EQ(firstTicks, 0) << "not due yet";
  Clock->Advance(100);
  // Both timers are due. The first one, set first, runs first and kills the second, which must
  // then not tick in the same pass.
  Loop.RunDue();
  EXPECT_EQ(firstTicks, 1);
  EXPECT_EQ(secondTicks, 0);
  Loop.KillTimer(first);
  // Ten intervals go by after the kill without another tick.
  Clock->Advance(1000);
  Loop.RunDue();
  EXPECT_EQ(firstTicks, 1);
  EXPECT_FALSE(Loop.TimerRunning(first));
}

TEST_F(MainLoopTest, SendRunsInlineOnTheLoopAndPostLater) {
  std::vector<std::string> order;
  Loop.Post([&] { order.push_back("posted"); });
  Loop.Send([&] { order.push_back("sent"); });
  EXPECT_EQ(order, std::vector<std::string>{"sent"}) << "a send on the loop thread runs at once";
  Loop.RunDue();
  EXPECT_EQ(order, (std::vector<std::string>{"sent", "posted"}));
  // From another thread a send waits for the loop, behind what was posted before it.
  Loop.Post([&] { order.push_back("posted 2"); });
  // A Send from another thread blocks until the loop thread runs the task.
  std::thread other([&] { Loop.Send([&] { order.push_back("sent 2"); }); });
  while (Loop.Pending() < 2) std::this_thread::yield();
  Loop.RunDue();
  // The join comes after RunDue: the other thread's Send returns only once the loop has run its
  // task.
  other.join();
  EXPECT_EQ(order.back(), "sent 2");
  // The order holds sent, posted, posted 2, sent 2: the cross-thread send ran after the post
  // queued ahead of it.
  EXPECT_EQ(order[2], "posted 2");
}

TEST_F(MainLoopTest, SendWithdrawsWhatTheLoopDoesNotTakeUpButWaitsForWhatItBegan) {
  // Limits to 200 ms how long a sender waits for the loop to take its task up.
  Loop.SetSendTimeout(200);
  std::atomic<bool> ran{false};
  // Nothing runs the loop, so this Send should give up after the timeout and return false.
  auto untaken = std::async(std::launch::async, [&] { return Loop.Send([&] { ran = true; }); });
  // Ten seconds is far above the 200 ms bound, so a timeout here means the bound was not kept.
  const bool returned = untaken.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a send to a loop that never runs waits for ever";
  if (!returned) Loop.RunDue();  // lets the stuck sender go
  EXPECT_FALSE(untaken.get());
  // The withdrawn task must already be gone from the queue, so this pass does not run it.
  Loop.RunDue();
  EXPECT_FALSE(ran) << "a withdrawn task never runs";
  // Taken up within the bound, a task is waited for however long it works.
  std::atomic<bool> done{false};
  // The task works for 400 ms, twice the timeout, but since the loop takes it up in time, Send
  // waits for it and returns true.
  auto taken = std::async(std::launch::async, [&] {
    return Loop.Send([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      done = true;
    });
  });
  while (Loop.Pending() < 1) std::this_thread::yield();
  // Runs the 400 ms task on this thread before returning.
  Loop.RunDue();
  EXPECT_TRUE(taken.get());
  EXPECT_TRUE(done);
}

TEST_F(MainLoopTest, ExceptionsGoToTheHandlerAndTheTimerGoesOn) {
  std::vector<std::string> errors;
  // Exceptions thrown by loop tasks are passed to this handler instead of leaving RunDue.
  Loop.SetErrorHandler([&](const std::exception& e) { errors.push_back(e.what()); });
  int ticks = 0;
  const TTimerOwner owner = NewTimerOwner();
  Loop.SetTimer(owner, 10, [&] {
    if (++ticks == 1) throw std::runtime_error("tick failed");
  });
  Clock->Advance(10);
  Loop.RunDue();
  Clock->Advance(10);
  // The timer was not removed by the first tick's exception: the second tick runs and adds no
  // error.
  Loop.RunDue();
  EXPECT_EQ(errors, std::vector<std::string>{"tick failed"});
  EXPECT_EQ(ticks, 2);
}

TEST(ComRuntime, GlobalTableStreamsAndActivation) {
  auto object = CreateComObject<TTwo, IFirst>();
  IGlobalInterfaceTable* table = ProcessGlobalInterfaceTable();
  uint32_t cookie = 0;
  // The object is registered under ISecond's IID, even though the pointer passed is its IFirst.
  ASSERT_EQ(table->RegisterInterfaceInGlobal(object.Get(), ISecond::IID_, &cookie), S_OK);
  ComPtr<ISecond> second;
  // The lookup by cookie happens on another thread; the join finishes before second is used.
  std::thread([&] { table->GetInterfaceFromGlobal(cookie, ISecond::IID_, second.PutVoid()); }).join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Second(), 2);
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
  // After revoking, the cookie no longer gives back an interface.
  EXPECT_NE(table->GetInterfaceFromGlobal(cookie, ISecond::IID_, second.PutVoid()), S_OK);

  IStream* stream = nullptr;
  // The stream holds a reference of its own until a receiver takes it out.
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IFirst::IID_, object.Get(), &stream), S_OK);
  ComPtr<IFirst> got;
  std::thread([&] { CoGetInterfaceAndReleaseStream(stream, IFirst::IID_, got.PutVoid()); }).join();
  ASSERT_TRUE(got);
  // Two references remain: object's and got's. The stream's own was handed over rather than added
  // to.
  EXPECT_EQ(ComObjectOf(object.Get())->RefCount(), 2u) << "the stream's reference went to the receiver";

  const CLSID unknown = MakeGuid(0xDEAD, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  ComPtr<IUnknown> created;
  // An unregistered class id fails with REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, created.PutVoid()), REGDB_E_CLASSNOTREG);
  const std::u16string host = u"plant-server";
  // The server info names a remote host. Activation there fails, and the MULTI_QI entry's
  // interface pointer stays null.
  COSERVERINFO info{0, const_cast<LPWSTR>(host.c_str()), nullptr, 0};
  MULTI_QI qi{&IID_IUnknown, nullptr, S_OK};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, &info, 1, &qi),
            RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(qi.pItf, nullptr);
}

}  // namespace
}  // namespace zorvu
