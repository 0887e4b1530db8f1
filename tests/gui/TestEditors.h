#pragma once
// Small device and tag editors on the bases, standing in for a kind until its real editors
// register; a dialog runner that runs the real modal loop and plays one scripted step in it.
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gui/editors/EditorForms.h"
#include "gui/main/UiServices.h"
#include "model/Config.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::guitest {

// What the test editors did, in order (construction steps, frames).
inline std::vector<std::string>& EditorSteps() {
  static std::vector<std::string> steps;
  return steps;
}

class TTestDeviceEditor : public gui::TDeviceForm {
 public:
  explicit TTestDeviceEditor(QWidget* AOwner) : TDeviceForm(AOwner) {
    setObjectName("TestDeviceForm");
    auto* layout = new QFormLayout(MainPanel);
    NameEdit = new QLineEdit(MainPanel);
    NameEdit->setObjectName("DeviceNameEdit");
    AddressEdit = new QLineEdit(MainPanel);
    AddressEdit->setObjectName("AddressEdit");
    layout->addRow(QString::fromUtf8("Имя"), NameEdit);
    layout->addRow(QString::fromUtf8("Адрес"), AddressEdit);
    QObject::connect(NameEdit, &QLineEdit::textChanged, this, [this] { DeviceNameEditChanged(*NameEdit); });
    QObject::connect(AddressEdit, &QLineEdit::textChanged, this,
                     [this] { gui::CheckEditInt(*AddressEdit, Address); });
  }
  QLineEdit* NameEdit;
  QLineEdit* AddressEdit;
  // A 16-bit setting, as a bus address is.
  uint16_t Address = 1;

 protected:
  void ShowSettings() override {
    NameEdit->setText(QString::fromStdString(gui::ShownDeviceName(FDevice->Name())));
    AddressEdit->setText(QString::number(Address));
  }
  void CreateEditedDevice(TDeviceType AType) override {
    EditorSteps().push_back("CreateEditedDevice");
    FDevice = TConfiguration::CreateDevice(AType);
    setWindowTitle(QString::fromUtf8("Настройки тестового устройства"));
  }
  void SetReadOnly(bool AReadOnly) override {
    EditorSteps().push_back(AReadOnly ? "SetReadOnly(true)" : "SetReadOnly(false)");
    TDeviceForm::SetReadOnly(AReadOnly);
    NameEdit->setReadOnly(AReadOnly);
    AddressEdit->setReadOnly(AReadOnly);
  }
  QWidget* GetChannelsParent() override { return MainPanel; }
  QWidget* GetMQTTParent() override { return MainPanel; }
};

class TTestTagEditor : public gui::TTagForm {
 public:
  explicit TTestTagEditor(QWidget* AOwner) : TTagForm(AOwner) {
    setObjectName("TestTagForm");
    auto* layout = new QFormLayout(MainPanel);
    NameEdit = new QLineEdit(MainPanel);
    NameEdit->setObjectName("TagNameEdit");
    layout->addRow(QString::fromUtf8("Имя"), NameEdit);
    QObject::connect(NameEdit, &QLineEdit::textChanged, this, [this] { TagNameEditChanged(*NameEdit); });
  }
  QLineEdit* NameEdit;

 protected:
  void ShowSettings() override { NameEdit->setText(QString::fromStdString(FTag->Name())); }
  void CreateEditedTag() override {
    EditorSteps().push_back("CreateEditedTag");
    FTag = FDevice->CreateTag();
  }
  void SetReadOnly(bool AReadOnly) override {
    EditorSteps().push_back(AReadOnly ? "SetReadOnly(true)" : "SetReadOnly(false)");
    TTagForm::SetReadOnly(AReadOnly);
    NameEdit->setReadOnly(AReadOnly);
  }
  QWidget* GetScaleParent() override { return MainPanel; }
  QWidget* GetMQTTParent() override { return MainPanel; }
};

// The test editors stand in for a kind while the object lives; what was there comes back.
class TScopedTestEditors {
 public:
  explicit TScopedTestEditors(TDeviceType AType) : FType(AType) {
    FOldDevice = gui::SwapDeviceFormCreator(AType, gui::NewDeviceForm<TTestDeviceEditor>);
    FOldTag = gui::SwapTagFormCreator(AType, gui::NewTagForm<TTestTagEditor>);
  }
  ~TScopedTestEditors() {
    gui::SwapDeviceFormCreator(FType, FOldDevice);
    gui::SwapTagFormCreator(FType, FOldTag);
  }

 private:
  TDeviceType FType;
  gui::TDeviceForm::TCreateFormFunc FOldDevice;
  gui::TTagForm::TCreateFormFunc FOldTag;
};

// The kind has neither device nor tag editor while the object lives; its own come back.
class TScopedNoEditors {
 public:
  explicit TScopedNoEditors(TDeviceType AType) : FType(AType) {
    FOldDevice = gui::SwapDeviceFormCreator(AType, nullptr);
    FOldTag = gui::SwapTagFormCreator(AType, nullptr);
  }
  ~TScopedNoEditors() {
    gui::SwapDeviceFormCreator(FType, FOldDevice);
    gui::SwapTagFormCreator(FType, FOldTag);
  }

 private:
  TDeviceType FType;
  gui::TDeviceForm::TCreateFormFunc FOldDevice;
  gui::TTagForm::TCreateFormFunc FOldTag;
};

// Runs the dialog's own modal loop; each run plays the next step inside it (none: the user
// does nothing). A dialog still open after its step is closed past its close rule.
class TLoopDialogRunner : public gui::IDialogRunner {
 public:
  using TStep = std::function<void(QDialog&)>;
  int Exec(QDialog& ADialog) override {
    ++Runs;
    TStep step;
    if (!Steps.empty()) {
      step = std::move(Steps.front());
      Steps.pop_front();
    }
    QPointer<QDialog> dialog(&ADialog);
    QTimer::singleShot(0, &ADialog, [dialog, step] {
      if (step && dialog) step(*dialog);
      if (dialog && dialog->isVisible()) dialog->QDialog::done(QDialog::Rejected);
    });
    return ADialog.exec();
  }
  std::deque<TStep> Steps;
  int Runs = 0;
};

template <class T>
T* Child(QObject& AParent, const char* AName) {
  return AParent.findChild<T*>(QString::fromUtf8(AName));
}

// A field the form marked as refused (red).
inline bool MarkedRed(const QWidget& AControl) { return AControl.styleSheet().contains("red"); }

// The group of ADevice with the full name, or nullptr.
inline TGroup* GroupNamed(const TDevice& ADevice, const std::string& AFullName) {
  const int index = ADevice.Groups().FindGroupByFullName(AFullName);
  return index < 0 ? nullptr : ADevice.Groups().GetItem(index);
}

// A step that picks the group AName in the group question and answers OK.
inline TLoopDialogRunner::TStep PickGroup(const std::string& AName) {
  return [AName](QDialog& ADialog) {
    auto* box = Child<QComboBox>(ADialog, "GroupsBox");
    const int index = box->findText(QString::fromStdString(AName));
    QVERIFY2(index >= 0, AName.c_str());
    box->setCurrentIndex(index);
    Child<QPushButton>(ADialog, "OkButton")->click();
  };
}

}  // namespace zorvu::guitest
