// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The warnings and alarms windows: a heading and a list of entry lines. They
// hold no state but their text; the main window writes into them and keeps
// their geometry in WarnWinGeometry and AlarmWinGeometry.
#include "core/WindowGeometry.h"
#include "logs/LogEntry.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace kx53 {

class LogWindow : public QWidget {
    Q_OBJECT
public:
    LogWindow(const QString& caption, QSize designSize, int listDesignWidth, WindowGeometry& geometry);

    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

    void appendLine(const QString& line);
    void clearList();
    QStringList lines() const;

    // The colours as last set, which the flashing compares against.
    ListColours colours() const { return m_colours; }
    void setColours(const ListColours& colours);

    // Outer geometry: position of the frame's corner, size with the frame.
    WindowGeometry outerGeometry() const;
    void setOuterGeometry(const WindowGeometry& g);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormShow();
    void FormClose();
    void FormResize();

    WindowGeometry& m_geometry;
    ListColours m_colours;
};

} // namespace kx53

class TKX53fWarnings : public kx53::LogWindow {
    Q_OBJECT
public:
    TKX53fWarnings();
    ~TKX53fWarnings() override;
};

class TKX53fAlarms : public kx53::LogWindow {
    Q_OBJECT
public:
    TKX53fAlarms();
    ~TKX53fAlarms() override;
};

// Program-wide references to the single instances, as the main window finds them.
extern TKX53fWarnings* KX53fWarnings;
extern TKX53fAlarms* KX53fAlarms;
