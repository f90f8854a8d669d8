// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "kit/base/Types.h"
#include "kit/text/CString.h"
#include "kit/window/Controls.h"
#include "kit/window/DialogTemplate.h"
#include "kit/window/WindowTypes.h"

class QDialog;
class QFont;
class QIcon;
class CDialog;
class DialogWidget;

// Direction and dialog of one data exchange.
class CDataExchange {
public:
    CDataExchange(CDialog* pDlg, BOOL bSaveAndValidate)
        : m_pDlgWnd(pDlg), m_bSaveAndValidate(bSaveAndValidate) {}
    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;  // TRUE: controls into members; FALSE: members into controls
};

void DDX_Check(CDataExchange* pDX, int nIDC, BOOL& value);
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Binds `control` to the control `nIDC` at the first exchange; later exchanges leave it bound.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control);

// One line of a dialog's message map: which message from which control calls which handler.
enum class MessageKind { command, notify, timer, destroy, registered };

struct MessageMapEntry {
    MessageKind kind;
    int nID = 0;                          // the control, for commands and notifications
    UINT nCode = 0;                       // the notification code
    const UINT* pRegisteredId = nullptr;  // the registered message's id
    std::function<LRESULT(CDialog&, WPARAM, LPARAM)> handler;
};

template <class D>
MessageMapEntry ON_BN_CLICKED(int nID, void (D::*fn)()) {
    return {MessageKind::command, nID, 0, nullptr, [fn](CDialog& d, WPARAM, LPARAM) {
                (static_cast<D&>(d).*fn)();
                return LRESULT{0};
            }};
}
template <class D>
MessageMapEntry ON_NOTIFY(UINT nCode, int nID, void (D::*fn)(NMHDR*, LRESULT*)) {
    return {MessageKind::notify, nID, nCode, nullptr, [fn](CDialog& d, WPARAM, LPARAM l) {
                LRESULT result = 0;
                (static_cast<D&>(d).*fn)(reinterpret_cast<NMHDR*>(l), &result);
                return result;
            }};
}
template <class D>
MessageMapEntry ON_WM_TIMER(void (D::*fn)(UINT_PTR)) {
    return {MessageKind::timer, 0, 0, nullptr, [fn](CDialog& d, WPARAM w, LPARAM) {
                (static_cast<D&>(d).*fn)(w);
                return LRESULT{0};
            }};
}
template <class D>
MessageMapEntry ON_WM_DESTROY(void (D::*fn)()) {
    return {MessageKind::destroy, 0, 0, nullptr, [fn](CDialog& d, WPARAM, LPARAM) {
                (static_cast<D&>(d).*fn)();
                return LRESULT{0};
            }};
}
template <class D>
MessageMapEntry ON_REGISTERED_MESSAGE(const UINT& nMessage, LRESULT (D::*fn)(WPARAM, LPARAM)) {
    return {MessageKind::registered, 0, 0, &nMessage,
            [fn](CDialog& d, WPARAM w, LPARAM l) { return (static_cast<D&>(d).*fn)(w, l); }};
}

// A modal dialog built from a template. Handlers run on the user-interface thread through the
// message map; what a handler throws ends that handler and is shown in a message box.
// Dialog.cpp holds the window's life, data exchange, boxes, timers and the dispatch;
// DialogControlFactory.cpp the controls made from the template (CreateControls, Make*).
class CDialog : public CWnd {
public:
    explicit CDialog(const DialogTemplate& dialogTemplate);
    ~CDialog() override;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the window, runs OnInitDialog, and runs the dialog until EndDialog; then the
    // window is destroyed (OnDestroy) and the result returned.
    int DoModal();
    // Ends the dialog with `nResult` once the running handler has returned.
    void EndDialog(int nResult);
    // Whether EndDialog was called since DoModal began.
    bool IsEnded() const { return m_bEnded; }

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    // "Quit", Escape and the close box: ends the dialog without reading the controls.
    virtual void OnCancel();
    // Escape: IDCANCEL, unless the dialog gives the key a meaning of its own.
    virtual void OnEscapeKey();

    // A modal box owned by the dialog; without a caption it shows the application's name.
    int MessageBox(const CString& text, const CString& caption = CString(), unsigned style = MB_OK);

    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse);
    BOOL KillTimer(UINT_PTR nIDEvent);
    BOOL ShowWindow(int nCmdShow);
    void SetWindowText(const CString& text);
    CString GetWindowText() const;
    void SetDlgItemText(int nIDC, const CString& text);
    void EnableDlgItem(int nIDC, BOOL bEnable);
    void SetIcon(const QIcon& icon);
    // The handle other threads post registered messages to; 0 while no window exists.
    HWND GetSafeHwnd() const { return m_hWnd; }
    QWidget* GetDlgItem(int nIDC) const;
    bool IsIconic() const;
    bool HasTimer(UINT_PTR nIDEvent) const;

    // Runs the message map's handler for one message, catching what it throws.
    LRESULT Dispatch(MessageKind kind, int nID, UINT nCode, WPARAM wParam, LPARAM lParam);

protected:
    virtual const std::vector<MessageMapEntry>& GetMessageMap() const;

private:
    friend class DialogWidget;
    // The controls of the template, made and placed (DialogControlFactory.cpp): one factory per
    // kind.
    void CreateControls();
    QWidget* MakeButton(const ControlTemplate& c);
    QWidget* MakeEdit(const ControlTemplate& c);
    QWidget* MakeGroupBox(const ControlTemplate& c, const QFont& font);
    QWidget* MakeStaticText(const ControlTemplate& c);
    QWidget* MakeEtchedLine();
    QWidget* MakeListView(const ControlTemplate& c);
    QWidget* MakeControl(const ControlTemplate& c, const QFont& font);
    void DestroyWindow();

    const DialogTemplate& m_template;
    DialogWidget* m_pDialog = nullptr;
    std::map<int, QWidget*> m_controls;
    QWidget* m_pFirstTabStop = nullptr;
    std::vector<CWnd*> m_boundControls;
    std::map<int, UINT_PTR> m_timersByQtId;
    HWND m_hWnd = 0;
    int m_nModalResult = -1;
    bool m_bEnded = false;
    std::unique_ptr<QIcon> m_icon;

    friend void DDX_Control(CDataExchange*, int, CWnd&);
};
