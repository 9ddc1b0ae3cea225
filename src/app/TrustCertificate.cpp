// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TrustCertificate.h"

#include "core/Failure.h"
#include "net/Certificates.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsLock.h"
#include "settings/TrustedCertificates.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace kx53 {

// Runs a chain of checks, each of which can end the command before the pin file is written: the
// target's form, the claim on the folder, the fetch, whether the system trusts the certificate
// already, and whether a pin would be enough. Only then is the operator asked, and only a yes
// leads to the write. Results go to one stream and failures to the other, both supplied by the
// caller together with the question function, so the steps themselves never touch the terminal
// directly.
int trustCertificateCommand(const QString& targetText, const TrustCommandIo& io)
{
    QTextStream& out = *io.out;
    QTextStream& err = *io.err;
    const CertificateTarget target = parseCertificateTarget(targetText);
    if (!target.problem.isEmpty()) {
        err << "kx53: --trust-certificate HOST[:PORT]: " << target.problem << Qt::endl;
        return 2;
    }

    // A Watcher with a window takes its pins only when it starts, and would
    // go on refusing the device while the operator believes it trusted: it
    // is closed first. A service takes them again at SIGHUP, so it may go on
    // watching. The mark also keeps two of these commands from writing the
    // pin file at once.
    const FolderClaim claim = claimFolder(io.settingsPath, FolderUse::TrustCommand);
    // The claim is a local of the whole function, so it spans the question and the write below. A
    // holder with a window gets its own message with the process number, since it has to be
    // closed; other holders need only finish.
    if (!claim.granted()) {
        if (claim.holderUse() == FolderUse::Window)
            err << "kx53: a Watcher is running in this folder (process " << claim.holderPid()
                << "); it takes its trusted certificates only when it starts. Close it, then run this again."
                << Qt::endl;
        else
            err << "kx53: " << claim.refusal() << "; let it finish, then run this again." << Qt::endl;
        return 1;
    }

    out << "Connecting to " << printableRemote(target.hostPort()) << " ..." << Qt::endl;
    const PresentedCertificate presented = fetchPresentedCertificate(target, io.timeoutMs);
    // An empty chain is the sign of a failed fetch; past this check, taking the first certificate
    // is valid.
    if (presented.chain.isEmpty()) {
        err << "kx53: cannot get the certificate of " << printableRemote(target.hostPort()) << ": "
            << printableRemote(presented.failure) << Qt::endl;
        return 1;
    }
    const QSslCertificate& certificate = presented.chain.first();
    out << "The certificate " << printableRemote(target.hostPort()) << " presents:" << Qt::endl;
    for (const QString& line : describeCertificate(certificate))
        out << line << Qt::endl;
    // Counts the certificates after the first: a chain of three prints "and 2 more".
    if (presented.chain.size() > 1)
        out << "  (and " << presented.chain.size() - 1
            << " more in its chain; the first, the device's own, is the one trusted)" << Qt::endl;

    if (presented.errors.isEmpty()) {
        out << "The system already trusts it: nothing to do." << Qt::endl;
        return 0;
    }
    out << "The system does not trust it: " << errorsText(presented.errors) << Qt::endl;
    // Works out which errors a pin would leave standing, before asking, so the operator is not
    // offered a pin that reads would still fail with.
    const QList<QSslError> remaining = errorsIfPinned(presented, target);
    if (!remaining.isEmpty()) {
        err << "kx53: trusting it would not be enough, reads would still fail: " << errorsText(remaining) << Qt::endl
            << "Nothing changed." << Qt::endl;
        return 1;
    }
    out << "Compare the fingerprint with the one the device shows before you trust it." << Qt::endl;

    // The pin binds it to this host and port: the question names both.
    const std::optional<QString> answer
        = io.ask(QStringLiteral("Trust this certificate for %1? [y/N] ").arg(printableRemote(target.hostPort())));
    // No value means nobody could be asked. An empty line, or the end of the input, is still a
    // value and falls to the refusal below.
    if (!answer) {
        err << "kx53: no terminal to ask on; nothing changed. Run it from a terminal." << Qt::endl;
        return 1;
    }
    // Only a single y or Y counts, with spaces around it ignored; "yes" is taken as a refusal.
    if (answer->trimmed() != u"y" && answer->trimmed() != u"Y") {
        out << "Nothing changed." << Qt::endl;
        return 1;
    }

    try {
        const TrustSaved saved = addCertificatePin(io.settingsPath, target, certificate);
        // A pin that was there already is a success as well: both branches go on to status 0.
        if (saved.alreadyThere)
            out << "It is pinned for " << printableRemote(target.hostPort()) << " in " << saved.pemFile << " already."
                << Qt::endl;
        else
            out << "Pinned for " << printableRemote(target.hostPort()) << " in " << saved.pemFile << "." << Qt::endl;
        out << "The Watcher trusts it for " << printableRemote(target.hostPort())
            << " only, from its next start in this folder." << Qt::endl;
    } catch (const Failure& e) {
        err << "kx53: " << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}

int runTrustCertificate(const QString& target, int argc, char** argv)
{
    // No display is needed, nor wanted: this runs over ssh as well.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);
    TrustCommandIo io;
    io.out = &out;
    io.err = &err;
    io.settingsPath = QString::fromLatin1(kSettingsFileName);
    io.timeoutMs = kCertificateFetchTimeoutMs;
    // Captures the streams by reference, which holds because the command calls it and returns
    // before they go out of scope.
    io.ask = [&](const QString& question) -> std::optional<QString> {
        // Looks at standard input, so an answer piped in is not read as consent.
        if (!::isatty(STDIN_FILENO))
            return std::nullopt;
        // The question has no line end, so it is flushed to appear before the read waits.
        out << question << Qt::flush;
        return in.readLine();
    };
    return trustCertificateCommand(target, io);
}

} // namespace kx53
