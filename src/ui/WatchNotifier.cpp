// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WatchNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <cstdlib>

#include "kit/window/AppName.h"
#include "kit/window/QtText.h"

namespace {

// Adds up the files that watch runs leave and sends them as one desktop notification. FilesLeft
// collects folders, count and causes, then sends at once or lets the single-shot timer call Send
// for the rest of the minute. Send empties the totals and starts the next minute, whether or not a
// bus can be reached.
constexpr int kMinuteMs = 60 * 1000;
constexpr std::size_t kCausesShown = 3;
const char* const kAppId = "io.github.dorvalex.Dorvalex";

// Only a bus the session already has: with none, the bus library would start one of its own
// through the X server (autolaunch), which no one would ever stop.
bool SessionBusAnnounced() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/bus");
}

}  // namespace

CWatchNotifier::CWatchNotifier() {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Send(); });
}

void CWatchNotifier::FilesLeft(const CString& strFolder, std::size_t nLeft,
                               const std::vector<CString>& causes) {
    if (nLeft == 0) {
        return;
    }
    if (std::find(m_folders.begin(), m_folders.end(), strFolder) == m_folders.end()) {
        m_folders.push_back(strFolder);
    }
    m_nLeft += nLeft;
    for (const CString& cause : causes) {
        // The first three causes since the last notification are kept, across runs and folders;
        // m_nLeft still counts every file.
        if (m_causes.size() < kCausesShown) {
            m_causes.push_back(cause);
        }
    }
    if (m_timer.isActive()) {
        return;  // said when the minute is over
    }
    // Before the first send m_sinceLast was never started, so a full minute is assumed and the
    // first notice goes out at once. If the last one went 20 s ago, the timer gets 60000 - 20000 =
    // 40000 ms.
    const qint64 since = m_bSentOnce ? m_sinceLast.elapsed() : kMinuteMs;
    if (since >= kMinuteMs) {
        Send();
    } else {
        m_timer.start(static_cast<int>(kMinuteMs - since));
    }
}

void CWatchNotifier::Send() {
    if (m_nLeft == 0) {
        return;
    }
    CString summary;
    summary.Format(m_nLeft == 1 ? "%d file left in %s" : "%d files left in %s",
                   static_cast<int>(m_nLeft),
                   m_folders.size() == 1 ? m_folders.front() : CString("the watched folders"));
    CString body;
    for (const CString& cause : m_causes) {
        body += (body.IsEmpty() ? CString() : CString("\n")) + cause;
    }
    // Cleared before the bus is looked for, so without one the totals are dropped rather than
    // growing run after run.
    m_folders.clear();
    m_causes.clear();
    m_nLeft = 0;
    m_bSentOnce = true;
    m_sinceLast.start();
    if (!SessionBusAnnounced()) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    QVariantMap hints;
    hints.insert("desktop-entry", QString::fromLatin1(kAppId));
    // The types must match the service's signature, hence the unsigned 0, which replaces no
    // earlier notification; -1 leaves the display time to the service.
    call << ToQString(AfxGetAppName()) << 0u << QString::fromLatin1(kAppId) << ToQString(summary)
         << ToQString(body) << QStringList() << hints << -1;
    // Sent without waiting for the answer: a slow or missing service must not hold the window.
    if (bus.send(call)) {
        ++m_nSent;
    }
}
