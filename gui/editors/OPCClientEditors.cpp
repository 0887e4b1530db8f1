/*
 * Registers, for each OPC client device type, the functions that build its device, tag and group
 * editors. Group editors go through GroupFormCreator, which falls back to the plain TGroupEditForm
 * when the group is not of the kind's class, and otherwise builds the kind's form and applies the
 * read-only flag to it.
 */
#include "gui/editors/OPCClientEditors.h"

#include "clients/OPCDAClientDevice.h"
#include "clients/OPCUAClientDevice.h"
#include "gui/editors/EditorForms.h"
#include "gui/editors/OPCClientDeviceForm.h"
#include "gui/editors/OPCClientGroupEditForm.h"
#include "gui/editors/OPCDAClientTagForm.h"
#include "gui/editors/OPCUAClientTagForm.h"

namespace zorvu::gui {

namespace {

// The kind's editor for a group of its own class; the plain editor for any other group.
template <class TGroupClass, class TMake>
TCreateGroupFormFunc GroupFormCreator(TMake AMake) {
  return [AMake](QWidget* AOwner, TDevice* ADevice, TGroup* AGroup, bool AReadOnly) -> std::unique_ptr<QDialog> {
    auto* group = dynamic_cast<TGroupClass*>(AGroup);
    // The plain editor is built from the group alone; the read-only flag is applied only to the
    // kind's own form below.
    if (!group) return std::make_unique<TGroupEditForm>(AOwner, *AGroup);
    std::unique_ptr<TOPCClientGroupEditForm> form = AMake(AOwner, ADevice, *group);
    form->SetReadOnly(AReadOnly);
    return form;
  };
}

}  // namespace

void RegisterOPCClientEditors() {
  TDeviceForm::AddFormCreator(dtOPCDAServer, NewDeviceForm<TOPCDAClientDeviceForm>);
  TTagForm::AddFormCreator(dtOPCDAServer, NewTagForm<TOPCDAClientTagForm>);
  TGroupEditForm::AddFormCreator(
      dtOPCDAServer, GroupFormCreator<TOPCDAClientGroup>([](QWidget* AOwner, TDevice*, TOPCDAClientGroup& AGroup) {
        return std::make_unique<TOPCDAGroupEditForm>(AOwner, AGroup);
      }));
  TDeviceForm::AddFormCreator(dtOPCUAServer, NewDeviceForm<TOPCUAClientDeviceForm>);
  TTagForm::AddFormCreator(dtOPCUAServer, NewTagForm<TOPCUAClientTagForm>);
  TGroupEditForm::AddFormCreator(
      dtOPCUAServer,
      GroupFormCreator<TOPCUaClientGroup>([](QWidget* AOwner, TDevice* ADevice, TOPCUaClientGroup& AGroup) {
        // The OPC UA form gets the device so that OK can push a changed update rate to the group's
        // tags and subgroups.
        return std::make_unique<TOPCUAGroupEditForm>(AOwner, ADevice, AGroup);
      }));
}

}  // namespace zorvu::gui
