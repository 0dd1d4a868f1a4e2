/*
 * Works out where each device window goes. The first Pellis is moved to the front of the order,
 * then the windows fill a grid whose column count is the ceiling of the square root of their
 * count.
 */
#include "console/window_arrangement.h"

#include "devices/device_record.h"

#include <algorithm>
#include <cmath>

namespace kestrova::console {

std::vector<ArrangedWindow> ArrangeDeviceWindows(const QSize& area, const std::vector<int>& types)
{
    // Each index of `types` appears once, with the first Pellis's index leading.
    std::vector<int> order;
    const auto pellis = std::find(types.begin(), types.end(), int(kTypePellis));
    if (pellis != types.end()) order.push_back(int(pellis - types.begin()));
    for (int i = 0; i < int(types.size()); ++i)
        if (order.empty() || i != order.front()) order.push_back(i);

    std::vector<ArrangedWindow> out;
    const int n = int(order.size());
    if (n == 0 || area.isEmpty()) return out;
    // More columns than rows on a wide area, as tiling does.
    const int columns = int(std::ceil(std::sqrt(double(n))));
    const int rows = (n + columns - 1) / columns;
    const int width = area.width() / columns;
    const int height = area.height() / rows;
    for (int k = 0; k < n; ++k) {
        const int row = k / columns;
        const int column = k % columns;
        // The last row's windows share its whole width.
        const int inRow = row == rows - 1 ? n - row * columns : columns;
        // For example, 5 windows in 1200x800 give 3 columns and 2 rows: the top cells are 400x400,
        // and the last row's 2 windows are each 600 wide.
        const int w = area.width() / inRow;
        out.push_back({order[std::size_t(k)],
                       QRect(column * (row == rows - 1 ? w : width), row * height,
                             row == rows - 1 ? w : width, height)});
    }
    return out;
}

}  // namespace kestrova::console
