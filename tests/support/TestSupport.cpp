// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestSupport.h"

#include <QDir>
#include <QCheckBox>
#include <QFile>
#include <csignal>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <stdexcept>
#include <sys/resource.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kx53::test {

ScopedWorkDir::ScopedWorkDir() : m_previous(QDir::currentPath())
{
    if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
        throw std::runtime_error("cannot enter a temporary working folder");
}

ScopedWorkDir::~ScopedWorkDir() { QDir::setCurrent(m_previous); }

MessageBoxRecorder::MessageBoxRecorder()
{
    MessageBox::setHandler([this](const MessageBoxRequest& r) { m_requests.push_back(r); });
}

MessageBoxRecorder::~MessageBoxRecorder() { MessageBox::setHandler({}); }

QStringList MessageBoxRecorder::texts() const
{
    QStringList out;
    for (const auto& r : m_requests)
        out << r.text;
    return out;
}

FileSizeLimit::FileSizeLimit(quint64 bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_oldCurrent = limit.rlim_cur;
    // The signal would end the process; the failing write is what is wanted.
    m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("cannot limit the size of files");
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_oldCurrent;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_oldSignal);
}

QStringList captionsCut(const QWidget* root)
{
    QStringList cut;
    auto check = [&cut](const QWidget* w, const QString& caption, int room) {
        QString shown = caption;
        shown.remove(QRegularExpression(QStringLiteral("&(?!&)"))); // the accelerator's mark is not drawn
        const int needs = w->fontMetrics().horizontalAdvance(shown);
        if (!shown.isEmpty() && needs > room)
            cut << QStringLiteral("%1: \"%2\" (needs %3, has %4)").arg(w->objectName(), shown).arg(needs).arg(room);
    };
    QList<const QWidget*> all{root};
    for (const QWidget* w : root->findChildren<QWidget*>())
        all << w;
    for (const QWidget* w : all) {
        if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            QStyle::SubElement contents = QStyle::SE_PushButtonContents;
            if (qobject_cast<const QCheckBox*>(b))
                contents = QStyle::SE_CheckBoxContents;
            else if (qobject_cast<const QRadioButton*>(b))
                contents = QStyle::SE_RadioButtonContents;
            else if (!qobject_cast<const QPushButton*>(b))
                continue; // the spinners' arrows carry no caption
            check(b, b->text(), b->style()->subElementRect(contents, &opt, b).width());
        } else if (const auto* l = qobject_cast<const QLabel*>(w)) {
            if (!l->wordWrap())
                check(l, l->text(), l->contentsRect().width() - 2 * l->margin() - 2 * std::max(0, l->indent()));
        }
    }
    return cut;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file " + path.toStdString());
}

} // namespace kx53::test

namespace kx53::test {

RefusingFolder::RefusingFolder(const QString& path) : m_path(path)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
        m_flags = flags;
        flags |= FS_APPEND_FL;
        if (::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0) {
            m_appendOnly = true;
            return;
        }
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
}

RefusingFolder::~RefusingFolder()
{
    if (m_appendOnly)
        ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
    else
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RefusingFolder::refuses() const
{
    const QByteArray probe = QFile::encodeName(m_path + QStringLiteral("/kx53-rename-probe"));
    const QByteArray moved = QFile::encodeName(m_path + QStringLiteral("/kx53-rename-probe-moved"));
    // A file made for the probe stays behind in an append-only folder until it
    // is lifted; the folder is a test's scratch folder, removed whole after.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0)
        return true;
    ::close(fd);
    if (::rename(probe.constData(), moved.constData()) != 0)
        return true;
    ::rename(moved.constData(), probe.constData());
    return false;
}

} // namespace kx53::test
