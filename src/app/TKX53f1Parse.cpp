// SPDX-License-Identifier: GPL-3.0-or-later
// ParseDocument: one fetched page becomes one reading.
#include "app/TKX53f1.h"
#include "interpret/AlarmRules.h"
#include "interpret/Numbers.h"
#include "interpret/StatusPage.h"
#include "core/RemoteText.h"
#include "core/Failure.h"
#include "reading/DataFile.h"

#include <QLabel>
#include <QLocale>
#include <exception>
#include <optional>

void TKX53f1::ParseDocument()
{
    const QString dateTimeLine = DocumentMemo->line(kx53::kDateTimeLineNumber - 1);
    const kx53::DateTimeReading dt = kx53::readDateTimeLine(dateTimeLine);
    for (const QString& warning : dt.warnings)
        ShowWarning(warning);
    const double RemoteDateTime = dt.remoteDateTime;

    const QString ttureLine = DocumentMemo->line(kx53::kTemperatureLineNumber - 1);
    const QString separator = kx53::decimalSeparatorOf(QLocale());
    Ttures.fill(kx53::kNoReading);
    const kx53::TemperatureTokens tokens = kx53::splitTemperatureLine(ttureLine);
    // A token that is not a number ends the reading here, through the
    // top-level handler: no captions, column, record or alarm for it.
    Ttures[1] = kx53::temperatureFromToken(tokens.token1, separator);
    Ttures[2] = kx53::temperatureFromToken(tokens.token2, separator);

    // The captions quote the page; the record line below keeps the tokens whole.
    setAutoSizeCaption(laRawDateTime, QStringLiteral("Raw DateTime=") + kx53::quoteRemote(dateTimeLine));
    setAutoSizeCaption(laRawTtures, QStringLiteral("Raw temperatures=") + kx53::quoteRemote(ttureLine));
    laTS[1]->setText(kx53::quoteRemote(tokens.token1));
    laTS[2]->setText(kx53::quoteRemote(tokens.token2));

    PlotReadings();

    // A record that cannot be written (a full disk) must not silence the
    // alarms: they are judged first, the failure is logged as a warning and
    // then still reaches the top-level handler.
    std::optional<kx53::LoggedFailure> recordFailure;
    const QString record = kx53::recordLine(dt.fields, tokens);
    if (DataFileOpen) {
        try {
            kx53::writeRecord(DataFile, record);
        } catch (const std::exception& e) {
            const QString text = kx53::failureText(e);
            ShowWarning(QStringLiteral("Warning: Reading not saved to %1: %2").arg(DataFile.fileName(), text));
            recordFailure.emplace(text);
        }
    }

    if (m_outcome) {
        m_outcome->reading = kx53::Reading{};
        m_outcome->reading->ttures = Ttures;
        m_outcome->reading->remoteDateTime = RemoteDateTime;
        if (dt.warnings.isEmpty() && RemoteDateTime != 0.0)
            m_outcome->clockOffsetSeconds =
                (RemoteDateTime - static_cast<double>(TimeDiffDays) - kx53::dayCount(now())) * 86400.0;
    }
    if (const auto alarm = kx53::thresholdAlarm(Ttures, WatchChannel, AlarmBelow)) {
        SoundAlarm(*alarm);
        if (m_outcome)
            m_outcome->thresholdAlarm = true;
    }
    if (kx53::clocksDisagree(kx53::dayCount(now()), RemoteDateTime, TimeDiffDays)) {
        if (m_outcome)
            m_outcome->clockAlarm = true;
        SoundAlarm(kx53::clocksDisagreeAlarm());
        // The hours come from a second reading of the clock, after the first alarm.
        SoundAlarm(kx53::clocksDifferAlarm(kx53::dayCount(now()), RemoteDateTime, TimeDiffDays, separator));
    }
    if (recordFailure)
        throw *recordFailure;
}
