#pragma once
// Puts the frames every editor base embeds (channel picker, scaling, MQTT binding) into
// EditorFrameMakers(); RegisterEditorForms calls it.
namespace zorvu::gui {

void RegisterEditorFrames();

}  // namespace zorvu::gui
