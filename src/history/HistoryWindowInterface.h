// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The history window's interface: what the main window knows of it. The
// window itself, with
// the chart library under it, is loaded at its first opening (the
// kx53-history module beside the program, or in the program's library
// folder once installed), so that an operator who never opens it does not
// pay for that library at every start. Tests and benchmarks link it in.
#include "core/WindowGeometry.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

namespace kx53 {

struct Reading;
struct RuleSettings;

class HistoryWindowInterface : public QWidget {
public:
    using QWidget::QWidget;

    // A reading as the watch tells it.
    virtual void addReading(const Reading& reading) = 0;
    // The watched sensor and the threshold the alarm rule uses.
    virtual void setThreshold(int watchedSensor, int alarmBelow) = 0;
    // The operator's rules and the unit of the temperatures ([Rules], [Watch]
    // Unit): each limit drawn, the times each rule held shaded.
    virtual void setRules(const RuleSettings& rules) = 0;
};

// The window's default place: centred on the given screen area, 900 by 520
// or what of it the area holds.
WindowGeometry defaultHistoryGeometry(const QRect& screenArea);

// Makes the window; its geometry lives with the caller, which the window
// fills when it closes.
using HistoryFactory = HistoryWindowInterface* (*)(std::optional<WindowGeometry>& geometry);

// The history code calls this as it is loaded, linked in or as the module.
void registerHistoryFactory(HistoryFactory factory);

// Where the module is looked for: beside the program, then the program's
// library folder.
QStringList historyModulePaths();

// The history window, loading the module from the first of `paths` that holds
// it unless the window's code is there already. Throws Failure, saying why,
// when no module could be loaded.
std::unique_ptr<HistoryWindowInterface> createHistoryWindow(std::optional<WindowGeometry>& geometry,
                                                            const QStringList& paths = historyModulePaths());

} // namespace kx53
