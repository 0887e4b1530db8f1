/*
 * Fills the shared frame makers with lambdas that build the channel picker, scaling frame, device
 * MQTT binding and tag MQTT settings, so the editor bases embed these frames through
 * EditorFrameMakers() and never construct them directly; until it runs, each maker stays unset and
 * an editor gets no frame.
 */
#include "gui/editors/EditorFrames.h"

#include "gui/editors/DeviceMQTTBindForm.h"
#include "gui/editors/EditorForms.h"
#include "gui/editors/MQTTTagSettingsForm.h"
#include "gui/editors/ScaleForm.h"
#include "gui/editors/SelectChannelForm.h"

namespace zorvu::gui {

void RegisterEditorFrames() {
  TEditorFrameMakers& makers = EditorFrameMakers();
  makers.Channels = [](QWidget* AParent, TDevice& ADevice, bool AReadOnly) -> QWidget* {
    return new TSelectChannelForm(AParent, ADevice, AReadOnly);
  };
  makers.Scale = [](QWidget* AParent, TTag& ATag, bool AReadOnly) -> QWidget* {
    return new TScaleForm(AParent, ATag, AReadOnly);
  };
  makers.DeviceMQTT = [](QWidget* AParent, TDevice& ADevice, bool AReadOnly) -> QWidget* {
    return new TDeviceMQTTBindForm(AParent, ADevice, AReadOnly);
  };
  makers.TagMQTT = [](QWidget* AParent, TDevice* ADevice, TTag& ATag, bool ANewTag, bool AReadOnly) -> QWidget* {
    return new TMQTTTagSettingsForm(AParent, ADevice, ATag, ANewTag, AReadOnly);
  };
}

}  // namespace zorvu::gui
