// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Image1: shows the chart bitmap at its top-left corner, unscaled.
#include <QWidget>

class QImage;

namespace kx53 {

class ChartView : public QWidget {
    Q_OBJECT
public:
    explicit ChartView(QWidget* parent = nullptr) : QWidget(parent) {}
    void setImage(const QImage* image)
    {
        m_image = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage* m_image = nullptr;
};

} // namespace kx53
