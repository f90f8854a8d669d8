// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/base/Types.h"
#include "kit/text/CString.h"

class QWidget;
class QTreeWidget;

// A control of a dialog, bound once by DDX_Control to the widget that shows it.
class CWnd {
public:
    virtual ~CWnd() = default;
    bool IsBound() const { return m_pWidget != nullptr; }
    QWidget* GetWidget() const { return m_pWidget; }
    void SetFocus();

    // Used by the kit when it binds or unbinds the control.
    void Attach(QWidget* widget, int id) {
        m_pWidget = widget;
        m_nID = id;
    }
    void Detach() { Attach(nullptr, 0); }

protected:
    QWidget* m_pWidget = nullptr;
    int m_nID = 0;
};

class CEdit : public CWnd {};

// The two-column report list: rows are addressed by index, cells by row and column. Cell texts
// are kept as the program's own bytes, so what goes in comes out unchanged.
class CListCtrl : public CWnd {
public:
    unsigned SetExtendedStyle(unsigned style);
    int InsertColumn(int nCol, const CString& heading, int nFormat, int nWidth, int nSubItem);
    int InsertItem(int nItem, const CString& text);
    BOOL SetItemText(int nItem, int nSubItem, const CString& text);
    CString GetItemText(int nItem, int nSubItem) const;
    int GetItemCount() const;
    BOOL DeleteAllItems();
    // With LVNI_FOCUSED: the row that has the focus (after nItem), or -1.
    int GetNextItem(int nItem, int nFlags) const;

private:
    QTreeWidget* Tree() const;
};
