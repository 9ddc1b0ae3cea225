// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart/ChartView.h"

#include <QImage>
#include <QPainter>

namespace kx53 {

// Paints the image set by setImage, or nothing without one. The view keeps only a pointer, so the
// image must outlive its use here.
void ChartView::paintEvent(QPaintEvent*)
{
    if (!m_image)
        return;
    QPainter p(this);
    p.drawImage(0, 0, *m_image);
}

} // namespace kx53
