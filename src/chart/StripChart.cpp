// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart/StripChart.h"
#include "widgets/Fonts.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kx53 {

namespace {

// Nearest integer with halves to the even neighbour, whatever the floating
// point rounding mode happens to be.
double roundHalfEven(double value)
{
    const double below = std::floor(value);
    const double rest = value - below;
    if (rest > 0.5)
        return below + 1.0;
    if (rest < 0.5)
        return below;
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

bool fitsInt32(double value)
{
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

} // namespace

void StripChart::setUp(int width, int height)
{
    Bitmap = QImage(width, height, QImage::Format_RGB32);
    Bitmap.fill(Qt::white);
    GraphWidth = Bitmap.width();
    GraphHeight = Bitmap.height();
    EraseLead = kEraseLead;
    PenColumn = 0;
    EraseColumn = EraseLead;
    const QColor colors[] = {QColor(255, 0, 0),   QColor(0, 0, 255), QColor(0, 0, 0),    QColor(128, 128, 128),
                             QColor(128, 128, 0), QColor(0, 128, 0), QColor(0, 128, 128)};
    for (int sensor = 1; sensor <= Ttures::kCount; ++sensor)
        SensorColors[sensor] = colors[sensor - 1];
}

std::optional<qint32> StripChart::TtureToY(float temperature) const
{
    const double rounded = roundHalfEven(static_cast<double>(temperature));
    if (!fitsInt32(rounded)) // also NaN and the infinities
        return std::nullopt;
    const qint64 row = qint64(GraphHeight) - static_cast<qint64>(rounded) - kZeroOffset;
    if (!fitsInt32(static_cast<double>(row)))
        return std::nullopt;
    return static_cast<qint32>(row);
}

void StripChart::PlotPoint(qint32 column, quint8 sensor, float temperature)
{
    if (!Ttures::isSensor(sensor))
        return;
    const auto row = TtureToY(temperature);
    if (row && Bitmap.valid(column, *row))
        Bitmap.setPixelColor(column, *row, SensorColors[sensor]);
}

QFont StripChart::captionFont()
{
    QFont font = desktopFont();
    font.setPointSize(kFontPointSize);
    // Semi-condensed like the window's own text, so that the caption fits the
    // chart as it did in the font the layout was drawn with.
    font.setStretch(QFont::SemiCondensed);
    return font;
}

const QImage& StripChart::captionCell(const QColor& textColor)
{
    if (m_captionCell.isNull() || m_captionColor != textColor) {
        const QFont font = captionFont();
        const QFontMetrics metrics(font, &Bitmap);
        m_captionCell = QImage(metrics.horizontalAdvance(caption()), metrics.height(), Bitmap.format());
        m_captionCell.fill(Qt::white);
        QPainter painter(&m_captionCell);
        painter.setFont(font);
        painter.setPen(textColor);
        painter.drawText(m_captionCell.rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption());
        m_captionColor = textColor;
    }
    return m_captionCell;
}

void StripChart::PlotReadings(const Ttures& ttures, const QColor& textColor)
{
    if (!Bitmap.isNull()) {
        // The caption's cell, white with the text on it, at (30, GraphHeight-20);
        // what lies off the bitmap is left out.
        const QImage& cell = captionCell(textColor);
        const int left = 30;
        const int top = GraphHeight - 20;
        const int width = std::min(cell.width(), Bitmap.width() - left);
        const std::size_t rowBytes = std::size_t(std::max(width, 0)) * sizeof(QRgb);
        for (int y = 0; rowBytes > 0 && y < cell.height(); ++y) {
            if (top + y < 0 || top + y >= Bitmap.height())
                continue;
            std::memcpy(reinterpret_cast<QRgb*>(Bitmap.scanLine(top + y)) + left, cell.constScanLine(y), rowBytes);
        }
    }

    for (int sensor = 1; sensor <= Ttures::kCount; ++sensor) {
        if (ttures[sensor] != kNoReading)
            PlotPoint(PenColumn, static_cast<quint8>(sensor), ttures[sensor]);
    }

    if (EraseColumn >= 0 && EraseColumn < Bitmap.width()) {
        // Straight into the pixels: a pixel at a time through QImage checks
        // the format and the sharing at every row.
        uchar* bits = Bitmap.bits();
        const qsizetype stride = Bitmap.bytesPerLine();
        for (int row = 0; row < Bitmap.height(); ++row)
            reinterpret_cast<QRgb*>(bits + row * stride)[EraseColumn] = qRgb(255, 255, 255);
    }

    if (++PenColumn > GraphWidth)
        PenColumn = 0;
    if (++EraseColumn > GraphWidth)
        EraseColumn = 0;
}

} // namespace kx53
