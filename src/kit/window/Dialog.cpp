// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/window/Dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimerEvent>
#include <QTreeWidget>
#include <QValidator>
#include <algorithm>
#include <stdexcept>

#include "kit/base/KitException.h"
#include "kit/window/DialogWidget.h"
#include "kit/window/QtText.h"
#include "kit/window/RegisteredMessage.h"
#include "kit/window/UserPrompts.h"
#include "kit/window/WinApp.h"

namespace {

// Runs a modal dialog on top of a QDialog and turns Qt events into message-map calls. DoModal
// creates the widget, its handle and its controls, lets OnInitDialog fill them, then waits in a
// local event loop until EndDialog makes the widget emit finished. Meanwhile DialogWidget passes
// close, timer, key and posted events to CDialog::Dispatch, which looks up the handler. The DDX
// functions copy values between members and controls whenever UpdateData runs. DestroyWindow
// undoes what DoModal set up, so timers, bound controls and the handle are valid only between the
// two.
constexpr char kBytesProperty[] = "dorvalexBytes";

// Virtual-key code of a Qt key, for the list's key-down notification.
unsigned short VirtualKey(int key) {
    if (key == Qt::Key_Space) {
        return VK_SPACE;
    }
    // Qt numbers these keys by their ASCII codes, as Windows virtual-key codes do, so Key_A passes
    // through as 0x41.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        return static_cast<unsigned short>(key);
    }
    // The 0x100 bit keeps the result clear of the codes above: Key_Return, 0x01000004, becomes
    // 0x104.
    return static_cast<unsigned short>(0x100 | (key & 0xFF));  // other keys: not a printable code
}

}  // namespace

DialogWidget::DialogWidget(CDialog& owner) : QDialog(nullptr), m_owner(owner) {}

// Hides nothing by itself: the widget closes only if the handler reached through Dispatch calls
// EndDialog, which uses done() and so does not come back here.
void DialogWidget::reject() {
    m_owner.Dispatch(MessageKind::command, IDCANCEL, 0, 0, 0);
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    event->ignore();  // the close box is IDCANCEL; the dialog decides
    reject();
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Returning here keeps QDialog from rejecting on Escape as well, which would cancel a
        // dialog that gives the key another use.
        m_owner.OnEscapeKey();
        return;
    }
    QDialog::keyPressEvent(event);
}

void DialogWidget::timerEvent(QTimerEvent* event) {
    const auto it = m_owner.m_timersByQtId.find(event->timerId());
    if (it != m_owner.m_timersByQtId.end()) {
        // The program's timer id is passed by value, so the handler may kill its own timer and
        // erase this map entry.
        m_owner.Dispatch(MessageKind::timer, 0, 0, it->second, 0);
    }
}

// Receives on the user-interface thread what the window handle's function posted. The event type
// is itself the message number, which Dispatch compares with the registered ids.
bool DialogWidget::event(QEvent* event) {
    if (event->type() >= 0xC000 && event->type() <= 0xFFFF &&
        dynamic_cast<RegisteredMessageEvent*>(event) != nullptr) {
        auto* message = static_cast<RegisteredMessageEvent*>(event);
        m_owner.Dispatch(MessageKind::registered, static_cast<int>(event->type()), 0,
                         message->m_wParam, message->m_lParam);
        return true;
    }
    return QDialog::event(event);
}

bool DialogWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        if (auto* tree = qobject_cast<QTreeWidget*>(watched)) {
            // Lives on this stack frame: a handler gets its address in lParam and must not keep it
            // after returning.
            NMLVKEYDOWN notify;
            notify.hdr.hwndFrom = m_owner.GetSafeHwnd();
            notify.hdr.idFrom = static_cast<UINT_PTR>(tree->property("dlgId").toInt());
            notify.hdr.code = LVN_KEYDOWN;
            notify.wVKey = VirtualKey(static_cast<QKeyEvent*>(event)->key());
            m_owner.Dispatch(MessageKind::notify, static_cast<int>(notify.hdr.idFrom), LVN_KEYDOWN,
                             0, reinterpret_cast<LPARAM>(&notify));
        }
    }
    return QDialog::eventFilter(watched, event);  // the list's own handling goes on
}

// Only a reference to the template is kept, so the template must outlive the dialog.
CDialog::CDialog(const DialogTemplate& dialogTemplate) : m_template(dialogTemplate) {}

// The derived part is already gone here, so a destroy handler in its message map can no longer be
// found; DoModal's own DestroyWindow call is the one that reaches it.
CDialog::~CDialog() {
    DestroyWindow();
}

const std::vector<MessageMapEntry>& CDialog::GetMessageMap() const {
    static const std::vector<MessageMapEntry> none;
    return none;
}

int CDialog::DoModal() {
    m_bEnded = false;
    m_nModalResult = -1;
    m_pDialog = new DialogWidget(*this);
    m_pDialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                              Qt::CustomizeWindowHint);
    m_pDialog->setWindowTitle(QString::fromUtf8(m_template.caption));
    if (m_icon) {
        m_pDialog->setWindowIcon(*m_icon);  // set before the window existed
    }
    m_pWidget = m_pDialog;
    m_hWnd = CreateWindowHandle([widget = m_pDialog](UINT msg, WPARAM w, LPARAM l) {
        // postEvent may be called from any thread and takes ownership of the event; the handler
        // runs later, when the event loop delivers it.
        QCoreApplication::postEvent(widget, new RegisteredMessageEvent(msg, w, l));
    });
    CreateControls();

    BOOL bFocusFirst = TRUE;
    // A failed initialisation is reported but does not end the dialog: it is still shown, with the
    // focus on the first tab stop.
    try {
        bFocusFirst = OnInitDialog();
    } catch (const std::exception& e) {
        MessageBox(e.what());
    }
    // OnInitDialog may already have called EndDialog; the window is then never shown, and the
    // result is returned at once.
    if (!m_bEnded) {
        m_pDialog->show();
        m_pDialog->activateWindow();
        // An OnInitDialog that returns FALSE has placed the focus itself, and it is left there.
        if (bFocusFirst && m_pFirstTabStop) {
            m_pFirstTabStop->setFocus(Qt::TabFocusReason);
        }
        QEventLoop loop;
        QObject::connect(m_pDialog, &QDialog::finished, &loop, &QEventLoop::quit);
        // Checked again because showing or focusing can run handlers, and a quit that comes before
        // exec() would be lost, leaving the loop waiting for good.
        if (!m_bEnded) {
            loop.exec();
        }
    }
    DestroyWindow();
    return m_nModalResult;
}

void CDialog::DestroyWindow() {
    if (m_pDialog == nullptr) {
        return;
    }
    // Comes first so that the destroy handler still finds the controls, timers and handle in
    // place.
    Dispatch(MessageKind::destroy, 0, 0, 0, 0);
    // Released before the widget is deleted, since the function behind the handle holds a bare
    // pointer to it.
    ReleaseWindowHandle(m_hWnd);
    m_hWnd = 0;
    for (CWnd* control : m_boundControls) {
        // The bound objects stay after the widgets go; unbinding them lets DDX_Control bind them
        // afresh in another DoModal.
        control->Detach();
    }
    m_boundControls.clear();
    m_controls.clear();
    m_pFirstTabStop = nullptr;
    m_timersByQtId.clear();
    delete m_pDialog;
    m_pDialog = nullptr;
    m_pWidget = nullptr;
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    // Set before done(), and needed besides it: when OnInitDialog ends the dialog, no loop is
    // connected to finished yet, and this flag alone tells DoModal.
    m_bEnded = true;
    if (m_pDialog) {
        m_pDialog->done(nResult);
    }
}

// This first exchange is also what binds the DDX_Control members, so an override must call it
// before using them.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

// Returns TRUE whenever it returns; an exchange that fails throws std::logic_error through to the
// caller.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::OnEscapeKey() {
    Dispatch(MessageKind::command, IDCANCEL, 0, 0, 0);
}

void CDialog::SetWindowText(const CString& text) {
    if (m_pDialog) {
        m_pDialog->setWindowTitle(ToQString(text));
    }
}

CString CDialog::GetWindowText() const {
    return m_pDialog ? FromQString(m_pDialog->windowTitle()) : CString(m_template.caption);
}

void CDialog::SetDlgItemText(int nIDC, const CString& text) {
    // An unknown id gives null, each cast of null gives null, and the call does nothing.
    QWidget* w = GetDlgItem(nIDC);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(ToQString(text));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(ToQString(text));
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(ToQString(text));
    }
}

void CDialog::EnableDlgItem(int nIDC, BOOL bEnable) {
    if (QWidget* w = GetDlgItem(nIDC)) {
        w->setEnabled(bEnable != FALSE);
    }
}

int CDialog::MessageBox(const CString& text, const CString& caption, unsigned style) {
    return ShowMessageBox(m_pDialog, {text, caption.IsEmpty() ? AfxGetAppName() : caption, style});
}

UINT_PTR CDialog::SetTimer(UINT_PTR nIDEvent, UINT nElapse) {
    // Keeps one Qt timer per id: setting id 1 to 500 and then to 100 leaves only the second
    // running. A window must exist, as the timer belongs to the widget.
    KillTimer(nIDEvent);
    const int qtId = m_pDialog->startTimer(static_cast<int>(nElapse));
    m_timersByQtId[qtId] = nIDEvent;
    return nIDEvent;
}

// The map is keyed by Qt's timer id, so the program's id has to be searched for. Entries exist
// only while the widget does, hence no null check.
BOOL CDialog::KillTimer(UINT_PTR nIDEvent) {
    for (auto it = m_timersByQtId.begin(); it != m_timersByQtId.end(); ++it) {
        if (it->second == nIDEvent) {
            m_pDialog->killTimer(it->first);
            m_timersByQtId.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CDialog::ShowWindow(int nCmdShow) {
    if (nCmdShow == SW_MINIMIZE && m_pDialog) {
        m_pDialog->showMinimized();
    }
    return TRUE;
}

void CDialog::SetIcon(const QIcon& icon) {
    // The copy is kept so that an icon set before DoModal, or for an earlier run, is applied to
    // the next window.
    m_icon = std::make_unique<QIcon>(icon);
    if (m_pDialog) {
        m_pDialog->setWindowIcon(icon);
    }
}

bool CDialog::HasTimer(UINT_PTR nIDEvent) const {
    for (const auto& [qtId, id] : m_timersByQtId) {
        if (id == nIDEvent) {
            return true;
        }
    }
    return false;
}

bool CDialog::IsIconic() const {
    return m_pDialog && m_pDialog->isMinimized();
}

QWidget* CDialog::GetDlgItem(int nIDC) const {
    const auto it = m_controls.find(nIDC);
    return it == m_controls.end() ? nullptr : it->second;
}

// The first matching entry wins and ends the search, even if its handler throws; the result is
// then 0. OnCancel is the fallback for an IDCANCEL that no entry claims.
LRESULT CDialog::Dispatch(MessageKind kind, int nID, UINT nCode, WPARAM wParam, LPARAM lParam) {
    for (const MessageMapEntry& entry : GetMessageMap()) {
        // Timer and destroy entries match by kind alone; a timer handler tells its timers apart by
        // wParam. A registered id is read through its pointer at each dispatch, so it may be
        // assigned after the map was built.
        const bool matches =
            entry.kind == kind &&
            (kind == MessageKind::command  ? entry.nID == nID
             : kind == MessageKind::notify ? entry.nID == nID && entry.nCode == nCode
             : kind == MessageKind::registered
                 ? entry.pRegisteredId && static_cast<int>(*entry.pRegisteredId) == nID
                 : true);
        if (!matches) {
            continue;
        }
        try {
            return entry.handler(*this, wParam, lParam);
        } catch (const std::bad_alloc&) {
            MessageBox("Out of memory.");
        } catch (const std::exception& e) {
            MessageBox(e.what());
        }
        return 0;
    }
    if (kind == MessageKind::command && nID == IDCANCEL) {
        OnCancel();
    }
    return 0;
}

namespace {

// Turns a wrong control id into an exception, which DoModal or Dispatch shows in a message box
// when the exchange runs under them.
QWidget* ControlOrFail(CDataExchange* pDX, int nIDC) {
    QWidget* w = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (w == nullptr) {
        throw std::logic_error("data exchange with unknown control " + std::to_string(nIDC));
    }
    return w;
}

}  // namespace

void DDX_Check(CDataExchange* pDX, int nIDC, BOOL& value) {
    auto* box = qobject_cast<QCheckBox*>(ControlOrFail(pDX, nIDC));
    if (box == nullptr) {
        throw std::logic_error("DDX_Check on a control that is not a check box");
    }
    if (pDX->m_bSaveAndValidate) {
        value = box->isChecked() ? TRUE : FALSE;
    } else {
        box->setChecked(value != FALSE);
    }
}

// Texts keep the program's bytes: a control that still shows what it was given gives back the
// very bytes it got, even where they are not valid in the locale's encoding.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    QWidget* w = ControlOrFail(pDX, nIDC);
    auto* edit = qobject_cast<QLineEdit*>(w);
    auto* label = qobject_cast<QLabel*>(w);
    if (edit == nullptr && label == nullptr) {
        throw std::logic_error("DDX_Text on a control without text");
    }
    if (pDX->m_bSaveAndValidate) {
        const QString shown = edit ? edit->text() : label->text();
        const QVariant bytes = w->property(kBytesProperty);
        // If the control was given "abc" and still shows it, the stored bytes are returned; once
        // edited to "abcd", or changed by SetDlgItemText, it no longer matches and the shown text
        // is converted instead.
        if (bytes.isValid() && ToQString(CString(bytes.toByteArray().toStdString())) == shown) {
            value = CString(bytes.toByteArray().toStdString());
        } else {
            value = FromQString(shown);
        }
        return;
    }
    w->setProperty(kBytesProperty, QByteArray::fromStdString(value.str()));
    if (edit) {
        edit->setText(ToQString(value));
    } else {
        label->setText(ToQString(value));
        // A long run takes no input; its status must show all the same.
        label->repaint();
    }
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control) {
    QWidget* w = ControlOrFail(pDX, nIDC);
    // Without this, each UpdateData would add the control to m_boundControls again.
    if (control.IsBound()) {
        return;
    }
    control.Attach(w, nIDC);
    pDX->m_pDlgWnd->m_boundControls.push_back(&control);
}
