#pragma once
// TUpiCountersReader: a worker thread that reads a UPI concentrator's configuration into
// its device's structure: the concentrator's information (0xD0), the meter types (0xD1),
// the meters with their current-value parameters (0xD2) and the measuring channels with
// their counter groups (0xD3). Every reply is checked as the device checks its own (its
// request's control code included); a failed check is a failed try.
//
// While the device's main channel is up, the reader's requests go to that channel as tasks,
// so the channel's worker keeps owning the line; otherwise the reader opens the serial port
// or the TCP connection itself from the channel's settings.
//
// Callbacks run on the owner's thread through the injected dispatcher (a function that runs
// a callback there and waits for it): the desktop passes a queued call, tests and the
// headless build a TUpiCallQueue that the owner drains.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/meters2/upi/UpiCodec.h"
#include "foundation/ThreadUnit.h"

namespace zorvu {

class TUPIDevice;

// Callbacks posted by a worker, run when the owner drains the queue; the worker waits.
class TUpiCallQueue {
 public:
  // The dispatcher to give the reader.
  std::function<void(std::function<void()>)> Dispatcher();
  // Runs what is queued; the number run.
  int Drain();
  // Drains until the predicate holds or the time is over; true when it holds.
  bool DrainUntil(const std::function<bool()>& APredicate, int ATimeoutMs);

 private:
  struct TCall {
    std::function<void()> Function;
    bool Done = false;
  };
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::shared_ptr<TCall>> FCalls;
};

class TUpiCountersReader : public TThreadEx {
 public:
  enum TCurrStep : uint8_t { stepNone = 0, stepInfo = 1, stepTypesList = 2, stepCounters = 3, stepChannels = 4 };
  using TDispatcher = std::function<void(std::function<void()>)>;
  using TOnText = std::function<void(const std::string&)>;

  // The device must have a structure; the reader fills it and never frees it.
  TUpiCountersReader(TUPIDevice& ADevice, TDispatcher ADispatcher);
  ~TUpiCountersReader() override;

  // Clears the structure and starts the thread.
  void Start();
  bool Stopped() const { return FStopped.load(std::memory_order_acquire); }
  TOnText OnReaderStateChange;
  TOnText OnError;
  const std::string& MessageText() const { return FMessageString; }

  // One connection to the concentrator.
  class ITransport {
   public:
    virtual ~ITransport() = default;
    virtual bool Open() = 0;
    // One try: the bytes that came back (empty: none). ALimit: the most to read.
    virtual upi::TBytes Exchange(const upi::TBytes& ARequest, size_t ALimit) = 0;
    virtual void Close() = 0;
    virtual bool Serial() const = 0;
    // Why Open failed, for the log.
    virtual std::string Error() const { return {}; }
  };

 protected:
  void Execute() override;

 private:
  void Connect();
  // Request out, checked reply in; false when no try brought a good reply.
  bool Exchange(uint16_t AFunction, const upi::TBytes& APayload, upi::TBytes& AReply);
  void ReadInfo();
  void ReadTypesList();
  void ReadCounters();
  void ReadChannels();
  void Progress(const std::string& AText, bool AShow);
  void Error(const std::string& AText, bool ACallback);
  void Call(const TOnText& AHandler, const std::string& AText);
  void LogFrame(bool ASend, const upi::TBytes& ABytes);
  void SleepInterruptible(uint32_t AMs);

  TUPIDevice& FDevice;
  TDispatcher FDispatcher;
  std::unique_ptr<ITransport> FTransport;
  std::string FChannelName;
  TCurrStep FCurrStep = stepNone;
  std::string FMessageString;
  uint16_t FControlCode = 0;
  uint16_t FDevicesCount = 0, FMaxDevicesCount = 0, FChannelsCount = 0, FMaxPackectLength = 0, FMaxTarrifs = 0;
  bool FConnected = false;
  std::atomic<bool> FStopped{true};
};

}  // namespace zorvu
