// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading the metrics as a scraper would: the samples of a text-format body,
// and promtool's verdict on it.
#include <QByteArray>
#include <QMap>
#include <QString>

namespace kx53::test {

// "name{labels}" -> value text, for every sample line (comments skipped).
QMap<QString, QString> metricSamples(const QByteArray& text);

// promtool check metrics on the body: empty when it passes, otherwise what
// promtool said (or why it could not be run).
QString promtoolComplaints(const QByteArray& text);

} // namespace kx53::test
