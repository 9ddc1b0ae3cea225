// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <stdexcept>

namespace kx53::test {

// Two helpers for GUI tests. MessageBoxRecorder installs itself as the handler of message boxes
// for as long as it lives and keeps a copy of each request; its destructor clears the handler, so
// two of them must not overlap. captionsCut walks a widget tree and compares each caption's width
// in its own font with the room it has.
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

QStringList captionsCut(const QWidget* root)
{
    QStringList cut;
    auto check = [&cut](const QWidget* w, const QString& caption, int room) {
        QString shown = caption;
        // "&Save" becomes "Save", and in "A && B" only the second mark goes, which leaves the one
        // that is drawn.
        shown.remove(QRegularExpression(QStringLiteral("&(?!&)"))); // the accelerator's mark is not drawn
        const int needs = w->fontMetrics().horizontalAdvance(shown);
        if (!shown.isEmpty() && needs > room)
            cut << QStringLiteral("%1: \"%2\" (needs %3, has %4)").arg(w->objectName(), shown).arg(needs).arg(room);
    };
    // findChildren gives descendants only, so root is added by hand.
    QList<const QWidget*> all{root};
    for (const QWidget* w : root->findChildren<QWidget*>())
        all << w;
    for (const QWidget* w : all) {
        if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
            // The style works out the room for the text from this option, which therefore needs
            // the button's own size, state and font.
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
            // A wrapping label may use several lines, so one line's width says nothing about it. A
            // negative indent means that the label picks its own and counts as 0.
            if (!l->wordWrap())
                check(l, l->text(), l->contentsRect().width() - 2 * l->margin() - 2 * std::max(0, l->indent()));
        }
    }
    return cut;
}

} // namespace kx53::test
