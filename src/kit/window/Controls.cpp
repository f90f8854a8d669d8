// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/window/Controls.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "kit/window/QtText.h"
#include "kit/window/WindowTypes.h"

namespace {
// Shows a report list through a QTreeWidget whose top-level items are the rows. Each cell written
// by SetItemText is stored twice, as the QString on display and as raw bytes under this role, and
// GetItemText reads only the bytes. The list methods reach the widget through Tree(), so the
// control must be bound first.
constexpr int kBytesRole = Qt::UserRole + 1;
}

void CWnd::SetFocus() {
    if (m_pWidget) {
        m_pWidget->setFocus(Qt::OtherFocusReason);
    }
}

// The cast is unchecked: the control must be bound to a QTreeWidget.
QTreeWidget* CListCtrl::Tree() const {
    return static_cast<QTreeWidget*>(m_pWidget);
}

unsigned CListCtrl::SetExtendedStyle(unsigned style) {
    Tree()->setSelectionBehavior((style & LVS_EX_FULLROWSELECT) ? QAbstractItemView::SelectRows
                                                                : QAbstractItemView::SelectItems);
    Tree()->setAllColumnsShowFocus((style & LVS_EX_FULLROWSELECT) != 0);
    return 0;
}

int CListCtrl::InsertColumn(int nCol, const CString& heading, int nFormat, int nWidth,
                            int nSubItem) {
    (void)nSubItem;
    QTreeWidget* tree = Tree();
    // Columns only grow: column 1 in a one-column tree makes two. An existing column is
    // overwritten, not shifted.
    const int count = std::max(tree->columnCount(), nCol + 1);
    tree->setColumnCount(count);
    tree->headerItem()->setText(nCol, ToQString(heading));
    tree->headerItem()->setTextAlignment(
        nCol, nFormat == LVCFMT_LEFT ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    tree->setColumnWidth(nCol, nWidth);
    return nCol;
}

int CListCtrl::InsertItem(int nItem, const CString& text) {
    QTreeWidget* tree = Tree();
    // An index past the end appends, so with 3 rows 99 becomes 3; callers should use the returned
    // row.
    const int row = std::clamp(nItem, 0, tree->topLevelItemCount());
    auto* item = new QTreeWidgetItem();
    // The item must be in the tree before SetItemText, which finds it by row.
    tree->insertTopLevelItem(row, item);
    SetItemText(row, 0, text);
    return row;
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, const CString& text) {
    QTreeWidgetItem* item = Tree()->topLevelItem(nItem);
    if (item == nullptr) {
        return FALSE;
    }
    item->setText(nSubItem, ToQString(text));
    item->setData(nSubItem, kBytesRole, QByteArray::fromStdString(text.str()));
    return TRUE;
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
    const QTreeWidgetItem* item = Tree()->topLevelItem(nItem);
    if (item == nullptr) {
        return CString();
    }
    return CString(item->data(nSubItem, kBytesRole).toByteArray().toStdString());
}

int CListCtrl::GetItemCount() const {
    return Tree()->topLevelItemCount();
}

BOOL CListCtrl::DeleteAllItems() {
    Tree()->clear();
    return TRUE;
}

int CListCtrl::GetNextItem(int nItem, int nFlags) const {
    if (!(nFlags & LVNI_FOCUSED)) {
        return -1;
    }
    QTreeWidgetItem* current = Tree()->currentItem();
    const int row = current ? Tree()->indexOfTopLevelItem(current) : -1;
    // A caller looping from -1 gets the focused row once; passing that row back gives -1 and ends
    // the loop.
    return row > nItem ? row : -1;
}
