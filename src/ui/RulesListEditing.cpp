// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DORVALEXDlg.h"

#include "kit/text/MultiByte.h"

// Moves sorting rules between two text fields, the rules list and a pair of parallel arrays.
// Activating a row or pressing Space copies the focused row into the fields, and adding or
// removing reads them back through ReadRuleEdits. Adding changes the list first and rebuilds the
// arrays from it; removing changes the arrays first and then calls RefillRulesList.
void CDORVALEXDlg::OnLvnItemActivateRulesList(NMHDR*, LRESULT* pResult) {
    LoadFocusedRule();
    *pResult = 0;
}

void CDORVALEXDlg::OnLvnKeydownRulesList(NMHDR* pNMHDR, LRESULT* pResult) {
    const auto* pKey = reinterpret_cast<const NMLVKEYDOWN*>(pNMHDR);
    if (pKey->wVKey == VK_SPACE) {
        LoadFocusedRule();
    }
    *pResult = 0;
}

void CDORVALEXDlg::LoadFocusedRule() {
    const int nRow = m_listRules.GetNextItem(-1, LVNI_FOCUSED);
    if (nRow < 0) {
        return;
    }
    m_strExtensions = m_listRules.GetItemText(nRow, 0);
    m_strDestination = m_listRules.GetItemText(nRow, 1);
    UpdateData(FALSE);
}

bool CDORVALEXDlg::ReadRuleEdits() {
    UpdateData(TRUE);
    m_strExtensions.TrimRight();
    m_strDestination.TrimRight();
    // Checked after trimming, so a field holding only blanks counts as empty and the caller does
    // nothing.
    return !m_strExtensions.IsEmpty() && !m_strDestination.IsEmpty();
}

void CDORVALEXDlg::OnBnClickedAddRule() {
    if (!ReadRuleEdits()) {
        return;
    }
    InsertRuleRow(m_strExtensions, m_strDestination);
    const int n = m_listRules.GetItemCount();
    // Rebuilt from the rows, so entry i of both arrays belongs to row i.
    m_arrExtensions.SetSize(0);
    m_arrDestinations.SetSize(0);
    for (int i = 0; i < n; ++i) {
        m_arrExtensions.Add(m_listRules.GetItemText(i, 0));
        m_arrDestinations.Add(m_listRules.GetItemText(i, 1));
    }
    m_strExtensions.Empty();
    m_strDestination.Empty();
    UpdateData(FALSE);
    m_editExtensions.SetFocus();
}

void CDORVALEXDlg::OnBnClickedRemoveRule() {
    if (!ReadRuleEdits()) {
        return;
    }
    const CStringArray::Index n = m_arrExtensions.GetSize();
    for (CStringArray::Index i = 0; i < n; ++i) {
        // Only the extensions are compared, and the first match goes; equal sizes keep the pairs
        // aligned after both removals.
        if (mb::Compare(m_arrExtensions[i], m_strExtensions) == 0 &&
            m_arrDestinations.GetSize() == n) {
            m_arrExtensions.RemoveAt(i);
            m_arrDestinations.RemoveAt(i);
            RefillRulesList();
            return;
        }
    }
    m_editExtensions.SetFocus();
}
