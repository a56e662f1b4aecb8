#pragma once
// What the screenshot programs share: waiting with the event loop running, and telling a blank
// picture from a drawn one.
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>

#include <algorithm>
#include <functional>

// Runs the event loop until `done` or the time is up; whether it is done.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Blank: fewer than `minColours` colours, or one colour on more than `maxSharePercent` of it.
inline bool Blank(const QImage& image, int minColours, int maxSharePercent) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) ++counts[image.pixel(x, y)];
    int largest = 0, total = 0;
    for (int n : counts) {
        largest = std::max(largest, n);
        total += n;
    }
    return counts.size() < minColours || largest > total * maxSharePercent / 100;
}
