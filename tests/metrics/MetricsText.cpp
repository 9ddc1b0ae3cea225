// SPDX-License-Identifier: GPL-3.0-or-later
#include "MetricsText.h"

#include <QProcess>

namespace kx53::test {

// Turns a metrics body into a map that tests can look up, and pipes the same kind of body through
// promtool for a format check. A sample that occurs twice keeps its last value.
QMap<QString, QString> metricSamples(const QByteArray& text)
{
    QMap<QString, QString> samples;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Splits at the last blank because label values may contain blanks themselves.
        const qsizetype blank = line.lastIndexOf(' ');
        samples.insert(QString::fromUtf8(line.left(blank)), QString::fromUtf8(line.mid(blank + 1)));
    }
    return samples;
}

QString promtoolComplaints(const QByteArray& text)
{
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!promtool.waitForStarted(30000))
        return QStringLiteral("promtool did not start: ") + promtool.errorString();
    promtool.write(text);
    // promtool reads its input to the end, so without this it would keep waiting until the timeout
    // below.
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(60000))
        return QStringLiteral("promtool did not finish");
    const QString said = QString::fromUtf8(promtool.readAllStandardOutput() + promtool.readAllStandardError());
    // Any output counts as a complaint, even when the exit code is 0.
    if (promtool.exitStatus() != QProcess::NormalExit || promtool.exitCode() != 0 || !said.trimmed().isEmpty())
        return QStringLiteral("exit %1: %2").arg(promtool.exitCode()).arg(said);
    return {};
}

} // namespace kx53::test
