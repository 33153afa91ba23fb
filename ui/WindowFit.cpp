#include "WindowFit.h"

#include <algorithm>

QRect FittedWindowGeometry(const QRect& frame, const QRect& client, const QSize& wanted,
                           const QRect& available) {
    // The frame's borders and title bar around the client area.
    const int left = client.left() - frame.left(), top = client.top() - frame.top();
    const int right = frame.right() - client.right(), bottom = frame.bottom() - client.bottom();
    const QSize room(available.width() - left - right, available.height() - top - bottom);
    const QSize size = wanted.boundedTo(room).expandedTo(client.size().boundedTo(room));
    // Keep the top-left corner where it is unless the grown window would leave the screen.
    const int x =
        std::clamp(frame.left(), available.left(),
                   std::max(available.left(), available.right() + 1 - size.width() - left - right));
    const int y = std::clamp(
        frame.top(), available.top(),
        std::max(available.top(), available.bottom() + 1 - size.height() - top - bottom));
    return QRect(QPoint(x + left, y + top), size);
}
