// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/Service.h"

#include "core/Failure.h"
#include "core/RemoteText.h"
#include "core/SignalSocket.h"
#include "metrics/MetricsEndpoint.h"
#include "metrics/ReadMetrics.h"
#include "net/HttpClient.h"
#include "reading/DataFile.h"
#include "settings/PortText.h"

#include <QCoreApplication>
#include <QTextStream>

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <exception>

namespace kx53 {

namespace {

void writeToStandardError(const QByteArray& line)
{
    // Unbuffered and whole: the journal takes each write as it comes, and
    // a line must not be split by a buffer or lost at an abrupt end.
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

QString exceptionText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failureText(e);
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

void notifySystemd(const QByteArray& state) { sd_notify(0, state.constData()); }

} // namespace

Service::Service(const ServiceCommandLine& commandLine, ServiceOptions options, QObject* parent)
    : QObject(parent), m_commandLine(commandLine), m_options(std::move(options))
{
    if (!m_options.output)
        m_options.output = writeToStandardError;
}

Service::~Service() = default;

void Service::say(Priority priority, const QString& text) { m_options.output(journalLine(priority, text)); }

template <class F> auto Service::guardedSlot(F f)
{
    // As the window's top-level handler does: the failure is told and the
    // event loop goes on.
    return [this, f](auto&&... args) {
        try {
            f(std::forward<decltype(args)>(args)...);
        } catch (...) {
            say(Priority::Error, withFullStop(exceptionText(std::current_exception())));
        }
    };
}

int Service::start()
{
    QString problem;
    if (!readServiceSettings(m_options.settingsPath, m_settings, problem)) {
        say(Priority::Error, QStringLiteral("kx53: ") + problem);
        return 1;
    }
    if (!isValidPortText(m_settings.portText)) {
        say(Priority::Error,
            QStringLiteral("kx53: reading is switched off: the Port \"%1\" in %2 is not a number")
                .arg(m_settings.portText.left(40), m_options.settingsPath));
        return 1;
    }

    if (const auto listen = chosenListenAddress(m_commandLine.metrics, m_settings.metricsListen)) {
        m_metrics = new MetricsEndpoint(m_options.metricsLimits, this);
        m_metrics->setListenRetryInterval(kListenRetryInterval / std::max(1, m_options.watch.timerDivisor));
        connect(m_metrics, &MetricsEndpoint::notListening, this, [this](const QString& why) {
            say(Priority::Warning, QStringLiteral("Warning: metrics not served: ") + why);
        });
        connect(m_metrics, &MetricsEndpoint::listening, this, [this](const QString& at) {
            say(Priority::Notice, QStringLiteral("Serving metrics at http://%1/metrics").arg(at));
        });
        const QString refused = m_metrics->listen(*listen);
        if (!refused.isEmpty()) {
            say(Priority::Error, QStringLiteral("kx53: ") + refused);
            return 1;
        }
    }

    m_watch = std::make_unique<SiteWatch>(m_options.watch);
    connectWatch();
    apply(m_settings);
    if (m_settings.timeDiffMissing)
        say(Priority::Warning,
            QStringLiteral("Warning: no valid time difference in %1; 0 hours is used").arg(m_options.settingsPath));
    m_watch->setInterval(m_commandLine.intervalMinutes * 60000);

    m_dataFileName = kx53::dataFileName(false, dateTimeStamp(m_watch->now()));
    say(Priority::Info,
        QStringLiteral("Watching \"%1\" every %2 minutes; data file %3%4")
            .arg(quoteRemote(m_settings.address))
            .arg(m_commandLine.intervalMinutes)
            .arg(m_dataFileName)
            .arg(m_metrics && m_metrics->isListening()
                     ? QStringLiteral("; metrics at http://%1/metrics").arg(m_metrics->server().boundAddress())
                     : QString()));
    try {
        m_watch->startRepeated(m_dataFileName);
        m_watch->readOnce();
    } catch (...) {
        say(Priority::Error, QStringLiteral("kx53: ") + exceptionText(std::current_exception()));
        return 1;
    }
    notifySystemd("READY=1\nSTATUS=First read started");
    return 0;
}

void Service::apply(const ServiceSettings& s)
{
    m_watch->address = s.address;
    QString problem;
    m_watch->setTrustedCertificates(loadTrustedCertificates(s.trustedCertificate, problem));
    if (!problem.isEmpty())
        say(Priority::Warning, problem);
    m_watch->setTimeDifference(s.timeDiffHours);
    m_watch->WatchChannel = s.watchChannel;
    m_watch->AlarmBelow = s.alarmBelow;
}

void Service::connectWatch()
{
    SiteWatch* w = m_watch.get();
    // The start of each read, so that a read's lateness can be told from the log.
    connect(w, &SiteWatch::readBegun, this, [this] { say(Priority::Debug, QStringLiteral("Read begun")); });
    connect(w, &SiteWatch::activity, this, [this](const QString& line) { say(Priority::Debug, line); });
    connect(w, &SiteWatch::warning, this, [this](const QString& message) { say(Priority::Warning, message); });
    connect(w, &SiteWatch::alarm, this, [this](const QString& message) { say(Priority::Critical, message); });
    connect(w, &SiteWatch::reading, this, [this](const Reading& r) {
        say(Priority::Info,
            QStringLiteral("Reading: sensor 1 %1, sensor 2 %2")
                .arg(QString::fromLatin1(shortestText(r.ttures[1])), QString::fromLatin1(shortestText(r.ttures[2]))));
    });
    connect(w, &SiteWatch::readJudged, this, guardedSlot([this](const ReadOutcome& outcome) {
                if (m_metrics)
                    m_metrics->record(outcome);
                const QByteArray status = outcome.reading
                    ? "STATUS=Last read " + outcome.endedAt.toString(Qt::ISODate).toUtf8() + ": "
                        + shortestText(outcome.reading->ttures[1]) + ", " + shortestText(outcome.reading->ttures[2])
                    : "STATUS=Last read " + outcome.endedAt.toString(Qt::ISODate).toUtf8() + " failed, "
                        + QByteArray::number(outcome.failCount) + " in a row";
                notifySystemd(status);
            }));
    connect(w, &SiteWatch::failed, this,
            [this](std::exception_ptr failure) { say(Priority::Error, withFullStop(exceptionText(failure))); });
}

void Service::reload()
{
    notifySystemd("RELOADING=1");
    ServiceSettings next;
    QString problem;
    if (!readServiceSettings(m_options.settingsPath, next, problem)) {
        say(Priority::Warning, QStringLiteral("Warning: %1; the settings in force are kept").arg(problem));
    } else if (!isValidPortText(next.portText)) {
        say(Priority::Warning,
            QStringLiteral("Warning: the Port \"%1\" in %2 is not a number; the settings in "
                           "force are kept")
                .arg(next.portText.left(40), m_options.settingsPath));
    } else {
        const QStringList changes = settingsChanges(m_settings, next);
        if (changes.isEmpty())
            say(Priority::Notice, QStringLiteral("Settings read again: nothing changed"));
        for (const QString& change : changes)
            say(Priority::Notice, QStringLiteral("Settings read again: ") + change);
        if (next.metricsListen != m_settings.metricsListen && !m_commandLine.metrics)
            say(Priority::Notice, QStringLiteral("The metrics address takes effect at the next start"));
        if (next.timeDiffMissing && !m_settings.timeDiffMissing)
            say(Priority::Warning,
                QStringLiteral("Warning: no valid time difference in %1; 0 hours is used").arg(m_options.settingsPath));
        apply(next);
        m_settings = next;
    }
    notifySystemd("READY=1");
}

int Service::stop()
{
    notifySystemd("STOPPING=1");
    if (!m_watch)
        return 0;
    m_watch->abandonRead();
    try {
        m_watch->stopRepeated();
    } catch (...) {
        say(Priority::Error, QStringLiteral("kx53: ") + exceptionText(std::current_exception()));
        return 1;
    }
    say(Priority::Info, QStringLiteral("Stopped; data file %1 closed").arg(m_dataFileName));
    return 0;
}

int runService(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const ServiceCommandLine commandLine = parseServiceArguments(arguments);
    if (commandLine.helpRequested) {
        QTextStream(stdout) << serviceUsage();
        return 0;
    }
    if (!commandLine.error.isEmpty()) {
        QTextStream(stderr) << "kx53: " << commandLine.error << "\nTry kx53 --headless --help.\n";
        return 2;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kx53"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX53_VERSION));

    ServiceOptions options;
    // Tests and the scale measurement shorten the interval; an operator has no use for it.
    if (const int divisor = qEnvironmentVariableIntValue("KX53_TEST_TIMER_DIVISOR"); divisor > 1)
        options.watch.timerDivisor = divisor;
    Service service(commandLine, options);
    const SignalSocket signalSocket;
    int status = 0;
    QObject::connect(&signalSocket, &SignalSocket::received, &service, [&service, &status](int signal) {
        if (signal == SIGHUP) {
            service.reload();
        } else {
            status = service.stop();
            QCoreApplication::exit(status);
        }
    });
    if (const int failed = service.start(); failed != 0)
        return failed;
    const int loop = QCoreApplication::exec();
    return status != 0 ? status : loop;
}

} // namespace kx53
