// The widget gallery that ombrix-shots writes as gallery.png.
#pragma once

#include <QWidget>
#include <memory>

namespace shots {

// Every meter style in both orientations with values, peaks and limits, and the program's other
// widgets in their states, laid out in one widget.
std::unique_ptr<QWidget> gallery();

}  // namespace shots
