/*
 * Works out window positions from plain rectangles, without touching a window. One function grows
 * a window near its present place and gives its new client area; the other finds a spot for a
 * second window and gives its outer frame. QRect's right and bottom edges are inclusive, which is
 * why 1 is added or taken off wherever an edge turns into a position or a length.
 */
#include "WindowFit.h"

#include <algorithm>
#include <iterator>
#include <vector>

QRect FittedWindowGeometry(const QRect& frame, const QRect& client, const QSize& wanted,
                           const QRect& available) {
    // The frame's borders and title bar around the client area.
    const int left = client.left() - frame.left(), top = client.top() - frame.top();
    const int right = frame.right() - client.right(), bottom = frame.bottom() - client.bottom();
    const QSize room(available.width() - left - right, available.height() - top - bottom);
    // Never smaller than the present client area unless the screen is. With borders of 8 left, 31
    // top, 8 right and 8 bottom on a 1920x1040 screen the room is 1904x1001, so 2000x900 wanted
    // from 800x600 becomes 1904x900.
    const QSize size = wanted.boundedTo(room).expandedTo(client.size().boundedTo(room));
    // Keep the top-left corner where it is unless the grown window would leave the screen.
    const int x =
        std::clamp(frame.left(), available.left(),
                   std::max(available.left(), available.right() + 1 - size.width() - left - right));
    // std::clamp requires its lower bound not to exceed its upper one; the inner std::max
    // guarantees that, here as for x.
    const int y = std::clamp(
        frame.top(), available.top(),
        std::max(available.top(), available.bottom() + 1 - size.height() - top - bottom));
    return QRect(QPoint(x + left, y + top), size);
}

QRect BesideWindowGeometry(const QRect& mainFrame, const QRect& mainClient, const QSize& client,
                           const QRect& available) {
    const QMargins borders(mainClient.left() - mainFrame.left(), mainClient.top() - mainFrame.top(),
                           mainFrame.right() - mainClient.right(),
                           mainFrame.bottom() - mainClient.bottom());
    const QSize size = client.grownBy(borders);
    const QRect places[] = {QRect(QPoint(mainFrame.right() + 1, mainFrame.top()), size),
                            QRect(QPoint(mainFrame.left() - size.width(), mainFrame.top()), size),
                            QRect(QPoint(mainFrame.left(), mainFrame.bottom() + 1), size),
                            QRect(QPoint(mainFrame.left(), mainFrame.top() - size.height()), size)};
    for (const QRect& place : places) {
        if (available.contains(place)) {
            return place;
        }
    }
    // Moved onto the screen (its top-left corner kept on it when it is larger), then below
    // the title bar if it would cover it.
    const QRect titleBar(mainFrame.left(), mainFrame.top(), mainFrame.width(), borders.top());
    // The min is applied before the max, so a place larger than the screen keeps its left and top
    // edges on it rather than its right and bottom ones.
    const auto onScreen = [&](QRect place) {
        place.moveLeft(std::max(available.left(),
                                std::min(place.left(), available.right() + 1 - place.width())));
        place.moveTop(std::max(available.top(),
                               std::min(place.top(), available.bottom() + 1 - place.height())));
        if (place.intersects(titleBar)) {
            place.moveTop(titleBar.bottom() + 1);
        }
        return place;
    };
    const auto covered = [&](const QRect& place) {
        const QRect both = place.intersected(mainFrame);
        return both.isEmpty() ? 0LL : qint64(both.width()) * both.height();
    };
    // The places beside it, and the screen's corners.
    std::vector<QRect> tried(std::begin(places), std::end(places));
    // Steps back by the size less 1 because the edges are inclusive: a right edge of 1919 and a
    // width of 400 give a left of 1520.
    for (const QPoint& corner :
         {available.topLeft(), available.topRight() - QPoint(size.width() - 1, 0),
          available.bottomLeft() - QPoint(0, size.height() - 1),
          available.bottomRight() - QPoint(size.width() - 1, size.height() - 1)}) {
        tried.emplace_back(corner, size);
    }
    QRect best = onScreen(places[0]);
    for (const QRect& place : tried) {
        const QRect moved = onScreen(place);
        // Strictly less, so a tie keeps the earlier candidate, beginning with the place on the
        // right.
        if (covered(moved) < covered(best)) {
            best = moved;
        }
    }
    return best;
}
