// Where the device windows go when a system has started: the first Pellis's
// window at the top left, the others tiled after it in list order. Pure, so
// the geometry is tested without windows.
#pragma once

#include <QRect>
#include <QSize>

#include <vector>

namespace kestrova::console {

struct ArrangedWindow {
    int device = -1;
    QRect geometry;
};

// `types` holds the device type of each window, in device order. The area
// is divided into a grid of near-square cells, filled row by row: the first
// Pellis (type 7) takes the first cell, the other windows follow in order.
std::vector<ArrangedWindow> ArrangeDeviceWindows(const QSize& area, const std::vector<int>& types);

}  // namespace kestrova::console
