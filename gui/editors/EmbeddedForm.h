#pragma once
// The base of every frame an editor docks inside one of its controls. With a host the frame
// fills the host's layout (made when the host has none), has no border and takes the host's
// background; without one it is a free-standing window. The host's owner frees it with itself.
#include <QtWidgets/QWidget>

namespace zorvu::gui {

class TEmbeddedForm : public QWidget {
  Q_OBJECT
 public:
  explicit TEmbeddedForm(QWidget* AParent = nullptr);
  bool AsChild() const { return FAsChild; }

 private:
  bool FAsChild = false;
};

}  // namespace zorvu::gui
