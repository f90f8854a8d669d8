// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <cstddef>
#include <vector>

#include "kit/text/CString.h"

// Tells the user, without a box, that a watch left files: a desktop notification through the
// freedesktop notification service on the session bus, at most one a minute (what comes
// meanwhile is added up and said when the minute is over). Where no session bus or no
// notification service runs, nothing is said and nothing waits.
class CWatchNotifier {
public:
    CWatchNotifier();

    // A watch run on `strFolder` left `nLeft` files, the first for `causes` ("name: cause").
    void FilesLeft(const CString& strFolder, std::size_t nLeft, const std::vector<CString>& causes);
    // How many notifications were handed to the session bus.
    int Sent() const { return m_nSent; }

private:
    void Send();

    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    bool m_bSentOnce = false;
    std::vector<CString> m_folders;
    std::size_t m_nLeft = 0;
    std::vector<CString> m_causes;
    int m_nSent = 0;
};
