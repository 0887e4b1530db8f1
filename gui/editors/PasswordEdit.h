#pragma once
// Password edits show one "*" for each character, whatever the platform style would draw.
class QLineEdit;

namespace zorvu::gui {

// Masks the edit (echo mode Password) with "*"; the marks of the checked fields keep it.
void MaskWithStars(QLineEdit& AEdit);

}  // namespace zorvu::gui
