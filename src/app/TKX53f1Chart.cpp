// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's strip chart: set-up at creation and one column per call.
#include "app/TKX53f1.h"
#include "chart/ChartView.h"
#include "site/WatchedSite.h"
#include "widgets/MessageBox.h"

#include <QLabel>

// Sizes the chart to the image widget, hands that widget the chart's bitmap once and colours the
// sensor labels to match. Each later plot draws through the chart and just requests a repaint, so
// set-up must come first.
void TKX53f1::setUpChart()
{
    Chart.setUp(Image1->width(), Image1->height());
    Image1->setImage(&Chart.Bitmap);
    if (Chart.isTooNarrow())
        kx53::MessageBox::plain(QStringLiteral(
            "A fatal flaw was found: the chart is no wider than its erase lead, so it cannot be drawn properly. "
            "Please report this to the Watcher's maintainers."));
    for (int i = 1; i <= 7; ++i) {
        QPalette pal = laSName[i]->palette();
        pal.setColor(QPalette::WindowText, Chart.SensorColors[i]);
        laSName[i]->setPalette(pal);
    }
}

void TKX53f1::PlotReadings()
{
    // The text colour is read at each call, so new columns follow a changed palette.
    Chart.PlotReadings(m_site->watch().Ttures(), palette().color(QPalette::WindowText));
    Image1->update();
}
