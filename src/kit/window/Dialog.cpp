#include "kit/window/Dialog.h"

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

#include "kit/KitException.h"
#include "kit/window/QtText.h"
#include "kit/window/RegisteredMessage.h"
#include "kit/window/UserPrompts.h"
#include "kit/window/WinApp.h"

namespace {

// Letters typed into the edit appear as capitals.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

constexpr char kBytesProperty[] = "dorvalexBytes";

// Virtual-key code of a Qt key, for the list's key-down notification.
unsigned short VirtualKey(int key) {
    if (key == Qt::Key_Space) {
        return VK_SPACE;
    }
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        return static_cast<unsigned short>(key);
    }
    return static_cast<unsigned short>(0x100 | (key & 0xFF));  // other keys: not a printable code
}

}  // namespace

// The Qt window behind a CDialog: turns Qt's events into the dialog's messages.
class DialogWidget : public QDialog {
public:
    explicit DialogWidget(CDialog& owner) : QDialog(nullptr), m_owner(owner) {}

    void reject() override { m_owner.Dispatch(MessageKind::command, IDCANCEL, 0, 0, 0); }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();  // the close box is IDCANCEL; the dialog decides
        reject();
    }
    void timerEvent(QTimerEvent* event) override {
        const auto it = m_owner.m_timersByQtId.find(event->timerId());
        if (it != m_owner.m_timersByQtId.end()) {
            m_owner.Dispatch(MessageKind::timer, 0, 0, it->second, 0);
        }
    }
    bool event(QEvent* event) override {
        if (event->type() >= 0xC000 && event->type() <= 0xFFFF &&
            dynamic_cast<RegisteredMessageEvent*>(event) != nullptr) {
            auto* message = static_cast<RegisteredMessageEvent*>(event);
            m_owner.Dispatch(MessageKind::registered, static_cast<int>(event->type()), 0,
                             message->m_wParam, message->m_lParam);
            return true;
        }
        return QDialog::event(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            if (auto* tree = qobject_cast<QTreeWidget*>(watched)) {
                NMLVKEYDOWN notify;
                notify.hdr.hwndFrom = m_owner.GetSafeHwnd();
                notify.hdr.idFrom = static_cast<UINT_PTR>(tree->property("dlgId").toInt());
                notify.hdr.code = LVN_KEYDOWN;
                notify.wVKey = VirtualKey(static_cast<QKeyEvent*>(event)->key());
                m_owner.Dispatch(MessageKind::notify, static_cast<int>(notify.hdr.idFrom),
                                 LVN_KEYDOWN, 0, reinterpret_cast<LPARAM>(&notify));
            }
        }
        return QDialog::eventFilter(watched, event);  // the list's own handling goes on
    }

private:
    CDialog& m_owner;
};

CDialog::CDialog(const DialogTemplate& dialogTemplate) : m_template(dialogTemplate) {}

CDialog::~CDialog() {
    DestroyWindow();
}

const std::vector<MessageMapEntry>& CDialog::GetMessageMap() const {
    static const std::vector<MessageMapEntry> none;
    return none;
}

void CDialog::CreateControls() {
    QDialog* dlg = m_pDialog;
    // Dialog units from the font's average character width and height, as dialog templates use.
    // Templates are drawn for a narrow dialog font; with a wider desktop font, the font is made
    // a little smaller until every one-line label fits the width the template gives it.
    QFont font = dlg->font();
    int avgWidth = 0;
    int height = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QFontMetrics metrics(font);
        avgWidth =
            (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
                 26 +
             1) /
            2;
        height = metrics.height();
        const bool fits = std::all_of(
            m_template.controls.begin(), m_template.controls.end(), [&](const ControlTemplate& c) {
                return c.kind != ControlKind::staticText || c.cy > 10 ||
                       metrics.horizontalAdvance(QString::fromUtf8(c.text)) <=
                           (c.cx * avgWidth + 2) / 4;
            });
        if (fits || font.pointSizeF() <= 7.0) {
            break;
        }
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    dlg->setFont(font);
    auto px = [&](int du) { return (du * avgWidth + 2) / 4; };
    auto py = [&](int du) { return (du * height + 4) / 8; };

    dlg->setFixedSize(px(m_template.cx), py(m_template.cy));
    QWidget* previousTabStop = nullptr;
    std::vector<QWidget*> frames;
    for (const ControlTemplate& c : m_template.controls) {
        QWidget* w = nullptr;
        const QString text = QString::fromUtf8(c.text ? c.text : "");
        switch (c.kind) {
            case ControlKind::pushButton:
            case ControlKind::defPushButton: {
                auto* button = new QPushButton(text, dlg);
                button->setAutoDefault(true);
                button->setDefault(c.kind == ControlKind::defPushButton);
                QObject::connect(button, &QPushButton::clicked, dlg, [this, id = c.id] {
                    Dispatch(MessageKind::command, id, 0, 0, 0);
                });
                w = button;
                break;
            }
            case ControlKind::edit: {
                auto* edit = new QLineEdit(text, dlg);
                edit->setReadOnly(c.styles & kReadOnly);
                if (c.styles & kUpperCase) {
                    edit->setValidator(new UpperCaseValidator(edit));
                }
                w = edit;
                break;
            }
            case ControlKind::checkBox:
                w = new QCheckBox(text, dlg);
                break;
            case ControlKind::groupBox: {
                // The title sits in the top line of the frame, as dialog templates expect.
                auto* group = new QGroupBox(text, dlg);
                group->setStyleSheet(QString("QGroupBox { margin-top: %1px; border: 1px solid "
                                             "palette(mid); border-radius: 2px; }"
                                             "QGroupBox::title { subcontrol-origin: margin; "
                                             "left: 6px; padding: 0 2px; }")
                                         .arg(QFontMetrics(font).height() / 2));
                w = group;
                frames.push_back(w);
                break;
            }
            case ControlKind::staticText: {
                auto* label = new QLabel(text, dlg);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                label->setWordWrap(c.cy > 10);
                label->setTextFormat(Qt::PlainText);
                w = label;
                break;
            }
            case ControlKind::etchedLine: {
                auto* line = new QFrame(dlg);
                line->setFrameShape(QFrame::HLine);
                line->setFrameShadow(QFrame::Sunken);
                w = line;
                break;
            }
            case ControlKind::listView: {
                auto* tree = new QTreeWidget(dlg);
                tree->setRootIsDecorated(false);
                tree->setSortingEnabled(false);
                tree->setItemsExpandable(false);
                tree->setUniformRowHeights(true);
                tree->setSelectionMode((c.styles & kSingleSelect)
                                           ? QAbstractItemView::SingleSelection
                                           : QAbstractItemView::ExtendedSelection);
                tree->header()->setStretchLastSection(false);
                tree->header()->setSectionsMovable(false);
                tree->setProperty("dlgId", c.id);
                tree->installEventFilter(dlg);
                QObject::connect(
                    tree, &QTreeWidget::itemDoubleClicked, dlg,
                    [this, id = c.id](QTreeWidgetItem*, int) {
                        NMHDR notify{m_hWnd, static_cast<UINT_PTR>(id), LVN_ITEMACTIVATE};
                        Dispatch(MessageKind::notify, id, LVN_ITEMACTIVATE, 0,
                                 reinterpret_cast<LPARAM>(&notify));
                    });
                w = tree;
                break;
            }
        }
        w->setGeometry(px(c.x), py(c.y), px(c.cx), py(c.cy));
        w->setEnabled(!(c.styles & kDisabled));
        if (c.styles & kTabStop) {
            w->setFocusPolicy(c.kind == ControlKind::checkBox ||
                                      c.kind == ControlKind::pushButton ||
                                      c.kind == ControlKind::defPushButton
                                  ? Qt::StrongFocus
                              : w->focusPolicy() == Qt::NoFocus ? Qt::StrongFocus
                                                                : w->focusPolicy());
            if (previousTabStop) {
                QWidget::setTabOrder(previousTabStop, w);
            } else {
                m_pFirstTabStop = w;
            }
            previousTabStop = w;
        } else {
            w->setFocusPolicy(Qt::NoFocus);
        }
        if (c.id > 0) {
            m_controls[c.id] = w;
        }
    }
    for (QWidget* frame : frames) {
        frame->lower();  // group boxes frame the controls; they never cover them
    }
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
        QCoreApplication::postEvent(widget, new RegisteredMessageEvent(msg, w, l));
    });
    CreateControls();

    BOOL bFocusFirst = TRUE;
    try {
        bFocusFirst = OnInitDialog();
    } catch (const std::exception& e) {
        MessageBox(e.what());
    }
    if (!m_bEnded) {
        m_pDialog->show();
        m_pDialog->activateWindow();
        if (bFocusFirst && m_pFirstTabStop) {
            m_pFirstTabStop->setFocus(Qt::TabFocusReason);
        }
        QEventLoop loop;
        QObject::connect(m_pDialog, &QDialog::finished, &loop, &QEventLoop::quit);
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
    Dispatch(MessageKind::destroy, 0, 0, 0, 0);
    ReleaseWindowHandle(m_hWnd);
    m_hWnd = 0;
    for (CWnd* control : m_boundControls) {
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
    m_bEnded = true;
    if (m_pDialog) {
        m_pDialog->done(nResult);
    }
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

int CDialog::MessageBox(const CString& text, const CString& caption, unsigned style) {
    return ShowMessageBox(m_pDialog, {text, caption.IsEmpty() ? AfxGetAppName() : caption, style});
}

UINT_PTR CDialog::SetTimer(UINT_PTR nIDEvent, UINT nElapse) {
    KillTimer(nIDEvent);
    const int qtId = m_pDialog->startTimer(static_cast<int>(nElapse));
    m_timersByQtId[qtId] = nIDEvent;
    return nIDEvent;
}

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

LRESULT CDialog::Dispatch(MessageKind kind, int nID, UINT nCode, WPARAM wParam, LPARAM lParam) {
    for (const MessageMapEntry& entry : GetMessageMap()) {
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
    if (control.IsBound()) {
        return;
    }
    control.Attach(w, nIDC);
    pDX->m_pDlgWnd->m_boundControls.push_back(&control);
}
