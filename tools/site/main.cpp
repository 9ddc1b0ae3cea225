// SPDX-License-Identifier: GPL-3.0-or-later
// kx53-site: a stand-in for the watched site, for trying the Watcher out
// and for testing it against a page that misbehaves on request.
#include "SiteCommandLine.h"
#include "SiteServer.h"

#include <QCoreApplication>
#include <QTextStream>
#include <random>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kx53-site"));

    QTextStream out(stdout);
    QTextStream err(stderr);

    kx53::site::CommandLine options;
    const QString error = kx53::site::parseCommandLine(QCoreApplication::arguments(), options);
    if (!error.isEmpty()) {
        err << "kx53-site: " << error << "\n"
            << "Try --help.\n";
        return 2;
    }
    if (options.helpRequested) {
        out << kx53::site::commandLineHelp();
        return 0;
    }

    kx53::site::SiteServer server(options.settings, kx53::site::machineNow,
                                  options.seed.value_or(std::random_device{}()));
    if (!options.certificateFile.isEmpty()) {
        const QString tlsError = server.useTls(options.certificateFile, options.keyFile);
        if (!tlsError.isEmpty()) {
            err << "kx53-site: cannot serve https: " << tlsError << "\n";
            return 1;
        }
    }
    if (!server.listen(options.listenAddress, options.port)) {
        err << "kx53-site: cannot listen on " << options.listenAddress.toString() << " port " << options.port << ": "
            << server.errorString() << "\n";
        return 1;
    }

    QString host = server.address().toString();
    if (server.address().protocol() == QAbstractSocket::IPv6Protocol)
        host = u'[' + host + u']';
    // Scripts read the port from this first line, so it goes out at once.
    out << "kx53-site listening on " << (server.tls() ? "https://" : "http://") << host << ':' << server.port()
        << "/\n";
    out.flush();

    QObject::connect(&server, &kx53::site::SiteServer::requestServed, &server, [&out](const QString& line) {
        out << line << '\n';
        out.flush();
    });
    return app.exec();
}
