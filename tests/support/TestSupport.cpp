#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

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
