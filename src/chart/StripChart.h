// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The temperature strip chart: one column per call, one pixel per sensor at one
// row per degree, and a white erase line running EraseLead columns ahead that
// wipes the oldest columns as the chart wraps round.
#include "interpret/Ttures.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace kx53 {

// Drawing colours of sensors 1 to 7.
struct SensorColorSet {
    std::array<QColor, Ttures::kCount> colors;

    QColor& operator[](int sensor)
    {
        Q_ASSERT(Ttures::isSensor(sensor));
        return colors[static_cast<std::size_t>(sensor - 1)];
    }
    const QColor& operator[](int sensor) const
    {
        Q_ASSERT(Ttures::isSensor(sensor));
        return colors[static_cast<std::size_t>(sensor - 1)];
    }
};

struct StripChart {
    static constexpr qint32 kEraseLead = 25;
    static constexpr qint32 kFontPointSize = 10;
    static constexpr qint32 kZeroOffset = 50; // rows from the bottom edge to 0 degrees

    static QFont captionFont();
    static QString caption() { return QStringLiteral("x axis: one column per reading, not constant time-per-unit"); }

    qint32 GraphWidth = 0;
    qint32 GraphHeight = 0;
    qint32 EraseLead = 0;
    qint32 PenColumn = 0;   // 0..GraphWidth; GraphWidth itself lies just off the bitmap
    qint32 EraseColumn = 0; // 0..GraphWidth
    SensorColorSet SensorColors;
    QImage Bitmap; // 32-bit RGB, as setUp makes it; the drawing writes its pixels directly

    // A white bitmap of the image control's size, the columns at their start,
    // and the sensor colours red, blue, black, gray, olive, green and teal.
    void setUp(int width, int height);

    // The erase line cannot run ahead of a chart this narrow; the window tells
    // the operator once at start-up and carries on.
    bool isTooNarrow() const { return GraphWidth <= EraseLead; }

    // Row of a temperature, rounding halves to even. Nothing when the rounded
    // temperature or the row does not fit in 32 bits.
    std::optional<qint32> TtureToY(float temperature) const;

    // Sets one pixel in the sensor's colour; off the bitmap it draws nothing.
    void PlotPoint(qint32 column, quint8 sensor, float temperature);

    // One column: the caption (in `textColor` on white), the points of every
    // sensor that has a reading, the erase line, then both columns advance.
    void PlotReadings(const Ttures& ttures, const QColor& textColor);

private:
    // The caption drawn once per colour and copied in at every column: laying
    // out the text anew for each reading cost more than the rest of the column.
    const QImage& captionCell(const QColor& textColor);
    QImage m_captionCell;
    QColor m_captionColor;
};

} // namespace kx53
