// The Gran meters through their poll step against the simulator's answers on a scripted
// channel: the start-up order, energy scaling, the СС-301 firmware rules.
#include <gtest/gtest.h>

#include "Meters2Sim.h"
#include "drivers/meters2/gran/GranDevice.h"
#include "model/TagsList.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

template <class TKind>
class GranFixture {
 public:
  explicit GranFixture(bool AThree) : Meter(AThree) {
    Fixture.Clock->Advance(100000);
    Config.Channels = {&Main};
    Device = MakeDevice<TKind>();
    Device->SetName("Gran");
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
  }
  TParamTag* AddTag(const std::string& AParam) {
    auto tag = std::make_unique<TParamTag>();
    TParam* param = Device->FindParam(AParam);
    EXPECT_NE(param, nullptr) << AParam;
    if (param) tag->BindParam(*param, true);
    tag->SetGroup(Group);
    tag->SetPeriod(0, 1000);
    TParamTag* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  void Start() {
    Device->UpdateTagsNames();
    Device->Start(false);
    Step();
  }
  // The meter answers what is in flight; the requests' codes in order.
  std::vector<int> Run(int ACount) {
    std::vector<int> codes;
    for (int i = 0; i < ACount && Main.Queued() > 0; ++i) {
      const std::vector<uint8_t> sent = Device->Task()->SendBuff();
      codes.push_back(sent.size() > 2 ? sent[2] : -1);
      const std::string answer = Meter.Answer(std::string(sent.begin(), sent.end()));
      Main.Serve(std::vector<uint8_t>(answer.begin(), answer.end()));
      Step();
    }
    return codes;
  }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  TFakeChannel Main{"main"};
  sim::TGranMeter Meter;
  std::unique_ptr<TKind> Device;
  TGroup* Group = nullptr;
};

TEST(GranDevice, StartUpOrderAndEnergyScaling) {
  GranFixture<TGran101> f(false);
  TParamTag* energy = f.AddTag("Энергия от момента запуска.E+_0");
  f.Start();
  // Version, Kpr, KU, KI before the energy.
  EXPECT_EQ(f.Run(5), (std::vector<int>{20, 24, 26, 25, 1}));
  // Counter 1001 × KU 1 × KI 5 × Ke 100 / 1000.
  EXPECT_DOUBLE_EQ(energy->GetValue().AsDouble(), 1001 * 5 * 100 / 1000.0);
  EXPECT_EQ(energy->GetQuality(), QualityGood);
}

TEST(GranDevice, CatalogueCounts) {
  test::TTagFixture fixture;
  auto g101 = MakeDevice<TGran101>();
  auto g301 = MakeDevice<TGran301>();
  auto energyRows = [](TGranElectro& ADevice) {
    int rows = 0;
    for (const auto& param : ADevice.Params())
      if (param->GroupName().rfind("Энергия", 0) == 0) ++rows;
    return rows;
  };
  EXPECT_EQ(energyRows(*g101), 260);
  EXPECT_EQ(energyRows(*g301), 468);
  EXPECT_NE(g101->FindParam("Энергия за предыдущий год.R-_4"), nullptr);
  EXPECT_EQ(g101->FindParam("Энергия за предыдущий год.R-_5"), nullptr);
  EXPECT_NE(g301->FindParam("Энергия за предыдущий год.R-_8"), nullptr);
}

TEST(GranDevice, Gran301ReadsFloatRatiosFrom324) {
  GranFixture<TGran301> f(true);
  TParamTag* volts = f.AddTag("Мгновенные значения.Напряжение фаза B");
  f.Start();
  EXPECT_EQ(f.Run(5), (std::vector<int>{20, 24, 51, 50, 10}));
  EXPECT_TRUE(f.Device->FloatKiKu());
  EXPECT_FLOAT_EQ(static_cast<float>(volts->GetValue().AsDouble()), 229.5f);
}

// Firmware 5.00: the blocks that need 6.0 and carry tags are left out of polling; the
// line-voltage block is never asked (the meter has no request of its own for it).
TEST(GranDevice, Gran301FirmwareRules) {
  GranFixture<TGran301> f(true);
  f.Meter.SetVersion("5.00");
  TParamTag* full = f.AddTag("Мгновенные значения.Полная мощность фаза A");
  TParamTag* angle = f.AddTag("Мгновенные значения.Угол AB");
  TParamTag* line = f.AddTag("Мгновенные значения.Напряжение AB");
  TParamTag* phase = f.AddTag("Мгновенные значения.Напряжение фаза A");
  f.Start();
  EXPECT_EQ(line->GetQuality(), QualityConfigError);
  EXPECT_TRUE(line->GetRawValue().IsNull());
  const std::vector<int> codes = f.Run(6);
  EXPECT_EQ(codes, (std::vector<int>{20, 24, 51, 50, 10}));  // neither 75 nor 56
  EXPECT_FALSE(f.Device->FindParam("Мгновенные значения.Полная мощность фаза A")->ReadBlock()->GetEnable());
  EXPECT_FALSE(f.Device->FindParam("Мгновенные значения.Угол AB")->ReadBlock()->GetEnable());
  EXPECT_FLOAT_EQ(static_cast<float>(phase->GetValue().AsDouble()), 230.5f);
  (void)full;
  (void)angle;
}

TEST(GranDevice, Gran301BelowVersion324ReadsIntegerRatios) {
  GranFixture<TGran301> f(true);
  f.Meter.SetVersion("3.10");
  f.AddTag("Мгновенные значения.Частота");
  f.Start();
  EXPECT_EQ(f.Run(4), (std::vector<int>{20, 24, 26, 25}));
  EXPECT_FALSE(f.Device->FloatKiKu());
  EXPECT_DOUBLE_EQ(f.Device->KI(), 5.0);
}

}  // namespace
}  // namespace zorvu
