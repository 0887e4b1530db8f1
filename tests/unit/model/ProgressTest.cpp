/*
 * Tests the progress gauge through a view that records each call: ShowProgress opens it with a
 * text and a maximum, StepProgress advances the counter, SetProgressStatus restarts it, and
 * HideProgress closes it. The fixture sets DISPLAY and empties INVOCATION_ID so each test starts
 * as a desktop session, and installs the recording view before each test.
 */
#include "model/ProgressUnit.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "model/AppStateUnit.h"
#include "unit/foundation/EnvVar.h"

namespace zorvu {
namespace {

class TRecordingView : public IProgressView {
 public:
  void Show() override { ++Shows; }
  void SetStatus(const std::string& AText, uint32_t AMax) override {
    Text = AText;
    Max = AMax;
    // A new status clears the recorded positions, so the steps of each status are checked apart.
    Positions.clear();
  }
  void SetPosition(uint32_t APosition) override { Positions.push_back(APosition); }
  void Hide() override { ++Hides; }
  int Shows = 0, Hides = 0;
  std::string Text;
  uint32_t Max = 0;
  std::vector<uint32_t> Positions;
};

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { Progress().SetView(FView); }
  // A desktop session unless a case says otherwise.
  testing::TEnvVar FDisplay{"DISPLAY", ":0"}, FInvocation{"INVOCATION_ID", ""};
  TRuntimeScope FRuntime;
  std::shared_ptr<TRecordingView> FView = std::make_shared<TRecordingView>();
};

TEST_F(ProgressTest, ManyStepsFewUpdates) {
  ShowProgress("Загрузка конфигурации", 100000);
  for (int i = 0; i < 100000; ++i) StepProgress();
  EXPECT_EQ(FView->Shows, 1);
  EXPECT_EQ(FView->Text, "Загрузка конфигурации");
  // 100000 steps reach the view as at most PROGRESS_UPDATES positions, and the last one is the
  // maximum.
  EXPECT_LE(FView->Positions.size(), PROGRESS_UPDATES);
  ASSERT_FALSE(FView->Positions.empty());
  EXPECT_EQ(FView->Positions.back(), 100000u);

  // A small job shows every step.
  SetProgressStatus("Сохранение", 3);
  for (int i = 0; i < 3; ++i) StepProgress();
  EXPECT_EQ(FView->Positions, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(ProgressTest, NewStatusRestartsTheGauge) {
  ShowProgress("a", 10);
  StepProgress();
  SetProgressStatus("b", 5);
  // The counter restarts at zero, so the next step shows position 1.
  EXPECT_EQ(Progress().Counter(), 0u);
  EXPECT_EQ(FView->Text, "b");
  EXPECT_EQ(FView->Max, 5u);
  StepProgress();
  EXPECT_EQ(FView->Positions, std::vector<uint32_t>{1});
}

TEST_F(ProgressTest, NothingIsShownWithoutAWindowOrWhenHidden) {
  struct TCase {
    const char* Title;
    bool ServiceSession, ByCom;
  };
  for (const TCase& c : {TCase{"service session", true, false}, TCase{"started by COM", false, true}}) {
    TRuntimeScope runtime;
    auto view = std::make_shared<TRecordingView>();
    Progress().SetView(view);
    // An empty DISPLAY gives a session without a window.
    testing::TEnvVar display("DISPLAY", c.ServiceSession ? "" : ":0");
    // The command line of a start by COM, as the runner processes it.
    if (c.ByCom) {
      // ProcessCommandLine reads the -Embedding argument, and from then on progress is not shown.
      AppSettings().SetArguments({"-Embedding"});
      ProcessCommandLine();
    }
    ShowProgress("x", 10);
    StepProgress();
    HideProgress();
    // Neither Show nor Hide reaches the view in either case.
    EXPECT_EQ(view->Shows + view->Hides, 0) << c.Title;
    EXPECT_TRUE(view->Positions.empty()) << c.Title;
  }
  // Steps after the window is hidden go nowhere.
  ShowProgress("x", 10);
  HideProgress();
  StepProgress();
  EXPECT_EQ(FView->Hides, 1);
  EXPECT_TRUE(FView->Positions.empty());
}

}  // namespace
}  // namespace zorvu
