#pragma once
// The window's edit commands as the editors' tests play them: the command opens the editor of
// the device or tag selected, a step fills it and closes it with OK or Cancel, and the outcome
// is read from the saved file and the window's change mark.
#include <QtCore/QString>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <string>

#include "DeviceEditorsKit.h"
#include "EditingFixture.h"

namespace zorvu::guitest {

struct TWindowEditFixture : TEditingFixture {
  using TEditingFixture::TEditingFixture;

  // The edit command on the device (the tag): AFill fills the editor that opens, then AButton
  // closes it. Empty when the command opened one editor and no check in AFill failed; else
  // what went wrong.
  QString Edit(TDevice* ADevice, TLoopDialogRunner::TStep AFill, const char* AButton) {
    if (!ADevice) return "no device to edit";
    form.GoToObject(ADevice);
    return Play("EditDeviceMenuItem", std::move(AFill), AButton);
  }
  QString Edit(TTag* ATag, TLoopDialogRunner::TStep AFill, const char* AButton) {
    if (!ATag) return "no tag to edit";
    form.GoToTag(ATag);
    return Play("EditTagMenuItem", std::move(AFill), AButton);
  }

  // Edit with Cancel on an unchanged window: the saved file's devices stay byte for byte as
  // they were and the window marks no change. Empty when so; else what went wrong.
  template <class TObject>
  QString Cancelled(TObject* AObject, TLoopDialogRunner::TStep AFill) {
    const std::string before = SavedDevicesNow();
    if (before.empty()) return "the saved file holds no devices";
    if (QString failed = Edit(AObject, std::move(AFill), "CancelButton"); !failed.isEmpty()) return failed;
    if (SavedDevicesNow() != before) return "Cancel changed the saved devices";
    if (form.ConfigChanged()) return "Cancel marked the configuration changed";
    return {};
  }

  // Edit with OK: the window marks the configuration changed. Empty when so; else what went
  // wrong.
  template <class TObject>
  QString Accepted(TObject* AObject, TLoopDialogRunner::TStep AFill) {
    if (QString failed = Edit(AObject, std::move(AFill), "OkButton"); !failed.isEmpty()) return failed;
    if (!form.ConfigChanged()) return "OK left the configuration unchanged";
    return {};
  }

  // The devices of the file the configuration saves now, without its ciphers.
  std::string SavedDevicesNow() {
    const std::string path = TestFolder() + "/window-edit.cfx";
    Config().SaveConfig(path);
    return SavedDevices(path);
  }

 private:
  QString Play(const char* ACommand, TLoopDialogRunner::TStep AFill, const char* AButton) {
    const int runs = runner->Runs;
    bool clicked = false;
    runner->Steps = {[AFill = std::move(AFill), AButton, &clicked](QDialog& ADialog) {
      if (AFill) AFill(ADialog);
      if (auto* button = Child<QPushButton>(ADialog, AButton)) {
        button->click();
        clicked = true;
      }
    }};
    form.Action(ACommand)->trigger();
    if (runner->Runs != runs + 1) return QString("%1 opened %2 editors").arg(ACommand).arg(runner->Runs - runs);
    if (!clicked) return QString("the editor %1 opened has no %2").arg(ACommand, AButton);
    if (QTest::currentTestFailed()) return QString("a check failed in the editor %1 opened").arg(ACommand);
    return {};
  }
};

}  // namespace zorvu::guitest
