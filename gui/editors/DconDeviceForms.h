#pragma once
// The six I/O module editors: the DCON I-7017, I-7042/43/45 and the IVTM-7M on the one-block
// layout, the DCON I-7041/51/53/52, I-7044/50/55 and I-7012 on the block-list layout. Each
// gives its kind's data and reaches its module's model and address.
#include "gui/editors/BlockListModuleForm.h"
#include "gui/editors/OneBlockModuleForm.h"

namespace zorvu::gui {

class TI7017DeviceForm : public TOneBlockModuleForm {
  Q_OBJECT
 public:
  explicit TI7017DeviceForm(QWidget* AOwner);
  int ModelValue() const override;
  void SetModelValue(int AValue) override;
  int64_t ModuleID() const override;
  void SetModuleID(int64_t AValue) override;
};

class TI7043DeviceForm : public TOneBlockModuleForm {
  Q_OBJECT
 public:
  explicit TI7043DeviceForm(QWidget* AOwner);
  int ModelValue() const override;
  void SetModelValue(int AValue) override;
  int64_t ModuleID() const override;
  void SetModuleID(int64_t AValue) override;
};

class TIVTM7MDeviceForm : public TOneBlockModuleForm {
  Q_OBJECT
 public:
  explicit TIVTM7MDeviceForm(QWidget* AOwner);
  int64_t ModuleID() const override;
  void SetModuleID(int64_t AValue) override;
};

class TI7041DeviceForm : public TBlockListModuleForm {
  Q_OBJECT
 public:
  explicit TI7041DeviceForm(QWidget* AOwner);
  int ModelValue() const override;
  void SetModelValue(int AValue) override;
  int64_t ModuleID() const override;
  void SetModuleID(int64_t AValue) override;
};

class TI7050DeviceForm : public TBlockListModuleForm {
  Q_OBJECT
 public:
  explicit TI7050DeviceForm(QWidget* AOwner);
  int ModelValue() const override;
  void SetModelValue(int AValue) override;
  int64_t ModuleID() const override;
  void SetModuleID(int64_t AValue) override;
};

class TI7012DeviceForm : public TBlockListModuleForm {
  Q_OBJECT
 public:
  explicit TI7012DeviceForm(QWidget* AOwner);
  int64_t ModuleID() const override;
  void SetModuleID(int64_t AValue) override;
};

void RegisterDconDeviceForms();

}  // namespace zorvu::gui
