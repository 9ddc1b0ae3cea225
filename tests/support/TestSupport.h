// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the test binaries.
#include "support/Files.h"
#include "widgets/MessageBox.h"

#include <QString>
#include <QStringList>

class QWidget;
#include <vector>

namespace kx53::test {

// Answers every modal box in place of a person and keeps what was asked.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    const std::vector<MessageBoxRequest>& requests() const { return m_requests; }
    QStringList texts() const;
    void clear() { m_requests.clear(); }

private:
    std::vector<MessageBoxRequest> m_requests;
};

// Every caption of a button, check box, radio button or label under root that
// does not fit its control in the control's font, as "name: caption (needs N,
// has M)": what the style leaves for the text against the text's advance.
QStringList captionsCut(const QWidget* root);

} // namespace kx53::test
