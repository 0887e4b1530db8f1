#pragma once
// UTF-8 texts to QString: the captions in the sources are UTF-8 (Russian), std::string values too.
// One definition for every form, so files compiled together do not each bring their own.
#include <QtCore/QString>
#include <string>

namespace zorvu::gui {

inline QString Q(const char* AText) { return QString::fromUtf8(AText); }
inline QString Q(const std::string& AText) { return QString::fromStdString(AText); }

}  // namespace zorvu::gui
