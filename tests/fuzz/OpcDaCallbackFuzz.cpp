// libFuzzer target: what an outside OPC DA server hands our sinks. A running connection to
// the scripted fake server (asynchronous writes that it never completes itself, so one is
// always waiting) receives random OnDataChange and OnWriteComplete calls through the sink it
// advised: counts, client handles, VARTYPEs and values, null arrays, the group handle and the
// transaction right or wrong. The data changes reach the tags, the completions
// GroupWriteComplete and the write tasks. Nothing may crash, hang or leak a wait entry.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/OPCDAClientDevice.h"
#include "clients/OPCDAServerClient.h"
#include "clients/OPCServersConfig.h"
#include "model/Config.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/TagsList.h"
#include "unit/clients/FakeOpcDaServer.h"

using namespace zorvu;
using namespace zorvu::test;

namespace {

constexpr const char* kPlant = R"(<?xml version="1.0" encoding="UTF-8"?><root><opcdaservers>
<server name="Fake" progid="Fake.Fuzz.1"/></opcdaservers><groups/><devices>
<device type="opcdaserver" name="F" opcname="Fake"><groups><group name="G" updaterate="1000" active="true"/></groups>
<tags><tag name="A" type="3" group="G" itemid="I1"/><tag name="B" type="5" group="G" itemid="I2"/>
<tag name="C" type="8" group="G" itemid="I3"/></tags></device></devices></root>)";

class TRig {
 public:
  TRig() {
    char folder[] = "/tmp/zorvu-opcda-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    Folder = folder;
    SetRegistryFolders(Folder + "/machine", Folder + "/user");
    RegisterOPCClients();
    Script.AsyncNever = true;
    Class = CreateComObject<TFakeServerClass, IClassFactory>(Script, "Fake.Fuzz.1");
    FakeClass()->Register();
    std::ofstream(Folder + "/plant.cfx") << kPlant;
    Config = std::make_unique<TConfiguration>();
    SetConfiguration(Config.get());
    Config->LoadConfig(Folder + "/plant.cfx");
    if (!Config->Loaded()) std::abort();
    Config->DevicesList().UpdateGlobalTagsList();
    Config->DevicesList().Start(false);
    Connection = dynamic_cast<TOPCDAServerClient*>(
        dynamic_cast<TOPCServersConfig*>(ConfigOpcServersOf(Config.get()))->List().FindByName("Fake"));
    for (int i = 0; i < Config->DevicesList().Count(); ++i)
      if (auto* device = dynamic_cast<TOPCDAClientDevice*>(Config->DevicesList().GetDevice(i))) Device = device;
    if (!Connection || !Device || !Connection->Start()) std::abort();
    if (!WaitFor([&] { return Connection->Connected() && Group(); })) std::abort();
    Sink = Group()->DataSink();
    if (!Sink) std::abort();
  }
  TFakeServerClass* FakeClass() { return static_cast<TFakeServerClass*>(Class.Get()); }
  TFakeGroup* Group() {
    ComPtr<TFakeServer> server = FakeClass()->LastServer();
    return server ? server->Group(0) : nullptr;
  }
  template <class F>
  bool WaitFor(F ACondition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      Device->ProcessQueue();
      if (ACondition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ACondition();
  }
  // An asynchronous write waiting for its completion.
  void EnsurePendingWrite() {
    if (Connection->WaitEntries() > 0) return;
    TTagsList& tags = Config->TagsList();
    TTag* tag = tags.GetItem(tags.GetIndexByTagName("F.G.A"));
    {
      TWriteLockGuard lock;
      auto task = Device->CreateWriteTask();
      Device->AddWriteTask(task);
      tag->SetWriteValue(Value(int32_t{7}));
      task->AddTag(tag, 0);
    }
    if (!WaitFor([&] { return Connection->WaitEntries() > 0; })) std::abort();
  }

  std::string Folder;
  TFakeScript Script;
  ComPtr<IClassFactory> Class;
  std::unique_ptr<TConfiguration> Config;
  TOPCDAServerClient* Connection = nullptr;
  TOPCDAClientDevice* Device = nullptr;
  ComPtr<IOPCDataCallback> Sink;
};

class TInput {
 public:
  TInput(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t Long() { return static_cast<uint32_t>(Word() | (static_cast<uint32_t>(Word()) << 16)); }
  uint64_t Quad() { return Long() | (static_cast<uint64_t>(Long()) << 32); }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// A well-formed VARIANT of a random VARTYPE: scalars with random bits, text, R8 arrays, and
// type codes no one knows (their payload is plain bits).
void RandomVariant(TInput& AIn, VARIANT& AValue) {
  VariantInit(&AValue);
  const uint8_t kind = AIn.Byte() % 4;
  if (kind == 0) {
    std::u16string text(AIn.Byte() % 12, u'\0');
    for (char16_t& c : text) c = static_cast<char16_t>(AIn.Word());
    AValue.vt = VT_BSTR;
    AValue.bstrVal = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
  } else if (kind == 1) {
    AValue.vt = static_cast<VARTYPE>(VT_ARRAY | VT_R8);
    AValue.parray = SafeArrayCreateVector(VT_R8, 0, AIn.Byte() % 4);
  } else {
    VARTYPE type = kind == 2 ? static_cast<VARTYPE>(AIn.Byte() % (VT_UINT + 1)) : AIn.Word();
    if (type == VT_BSTR || (type & VT_ARRAY)) type = VT_R8;
    AValue.vt = type;
    AValue.ullVal = AIn.Quad();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // Kept to the end; the worker is stopped before the process's statics go.
  static TRig* rig = [] {
    auto* made = new TRig();
    std::atexit([] { rig->Connection->Stop(); });
    return made;
  }();
  TInput in(AData, ASize);
  const uint8_t mode = in.Byte();
  const uint32_t count = in.Byte() % 9;
  const uint8_t nulls = in.Byte();
  TFakeGroup* group = rig->Group();
  if (!group) std::abort();
  const OPCHANDLE hGroup = (mode & 2) ? in.Long() : group->ClientHandle();
  std::vector<OPCHANDLE> handles(count);
  for (OPCHANDLE& handle : handles) handle = (in.Byte() & 1) ? in.Long() : in.Byte() % 4;
  std::vector<HRESULT> errors(count);
  for (HRESULT& error : errors) error = (in.Byte() & 1) ? static_cast<HRESULT>(in.Long()) : S_OK;
  OPCHANDLE* handlesArg = (nulls & 1) ? nullptr : handles.data();
  HRESULT* errorsArg = (nulls & 2) ? nullptr : errors.data();
  if (mode & 1) {
    rig->EnsurePendingWrite();
    const uint32_t transaction = group->PendingTransaction() + ((mode & 4) ? in.Byte() % 3 : 0);
    rig->Sink->OnWriteComplete(transaction, hGroup, static_cast<HRESULT>(in.Long()), count, handlesArg, errorsArg);
  } else {
    std::vector<VARIANT> values(count);
    for (VARIANT& value : values) RandomVariant(in, value);
    std::vector<uint16_t> qualities(count);
    for (uint16_t& quality : qualities) quality = in.Word();
    std::vector<FILETIME> times(count);
    for (FILETIME& time : times) {
      time.dwLowDateTime = in.Long();
      time.dwHighDateTime = in.Long();
    }
    rig->Sink->OnDataChange(in.Long(), hGroup, S_OK, S_OK, count, handlesArg, (nulls & 4) ? nullptr : values.data(),
                            (nulls & 8) ? nullptr : qualities.data(), (nulls & 16) ? nullptr : times.data(),
                            errorsArg);
    for (VARIANT& value : values) {
      if (value.vt != VT_BSTR && !(value.vt & VT_ARRAY)) value.vt = 0;  // VT_EMPTY: plain bits, nothing to free
      VariantClear(&value);
    }
  }
  rig->Device->ProcessQueue();
  // A completion that named the waiting write ends its wait entry; others leave it be.
  if (rig->Connection->WaitEntries() > 1) std::abort();
  return 0;
}
