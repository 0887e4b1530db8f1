// The flow meters' user path in the engine against their simulators on pseudo-terminals:
// a VSE meter whose late answer arrives after its request timed out must not be taken for
// the answer to the next request, and a write to it is refused at once.
#include <gtest/gtest.h>

#include <string>

#include "ConformanceRig.h"
#include "VseSim.h"

namespace zorvu::conformance {
namespace {

using sim::TFault;
using sim::TSimPeer;

class FlowPath : public ::testing::Test {
 protected:
  void SetUp() override {
    Vse = std::make_shared<sim::TVseMeter>(7);
    Vse->SetCountingVolume(true);
    VsePeer = TSimPeer::OnPty(Vse);
  }
  void Start() {
    // No retry: a request that timed out is followed by the next one only after the try delay,
    // long after its late answer came.
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
        "<channel type=\"serial\" name=\"Vse line\" port=\"" + VsePeer->Path() +
        "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/></channels><groups/><devices>"
        "<device type=\"vse\" name=\"Vse\" channel=\"Vse line\" id=\"7\"><blocks><block period=\"1500\" "
        "trycount=\"0\" trydelay=\"1500\"/></blocks><tags/></device></devices></root>\n";
    Engine = std::make_unique<TEngine>(config, nullptr);
    Engine->Start();
  }
  void TearDown() override {
    if (Engine) Engine->Stop();
    Engine.reset();
  }

  std::shared_ptr<sim::TVseMeter> Vse;
  std::unique_ptr<TSimPeer> VsePeer;
  std::unique_ptr<TEngine> Engine;
};

TEST_F(FlowPath, AVseAnswerThatCameLateIsNotTakenForTheNextOne) {
  VsePeer->SetFault(TFault::Late, 700, 1);
  Start();
  TTag* volume = Engine->Tag("Vse", "Volume");
  ASSERT_NE(volume, nullptr);
  ASSERT_TRUE(Eventually([&] { return volume->GetQuality() == 24; }));
  ASSERT_TRUE(Eventually([&] { return volume->GetQuality() == 192; }, std::chrono::seconds(15)));
  // The meter numbers its answers: the first good value is the second answer's, the late
  // first one was dropped before the second request went out.
  EXPECT_EQ(volume->GetValue().AsInt64(), 2);
  EXPECT_EQ(VsePeer->Requests()[0], std::string("\x06\xE6\x07\x00\x06\x07", 6));
}

TEST_F(FlowPath, AWriteToAVseTagIsRefusedAtOnce) {
  Start();
  TTag* expense = Engine->Tag("Vse", "Expense");
  ASSERT_TRUE(Eventually([&] { return expense->GetQuality() == 192; }));
  const size_t before = VsePeer->RequestCount();
  auto task = Engine->Write("Vse", "Expense", Value(1.0f));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(1)));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  // Only polls went out, each the fixed request.
  for (const std::string& request : VsePeer->Requests()) EXPECT_EQ(request.size(), 6u);
  EXPECT_LE(VsePeer->RequestCount(), before + 1);
}

}  // namespace
}  // namespace zorvu::conformance
