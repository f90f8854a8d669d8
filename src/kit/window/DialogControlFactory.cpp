// SPDX-License-Identifier: GPL-3.0-or-later
// The controls of a dialog template: one small factory per kind, then placement in dialog
// units and the tab order.
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QValidator>
#include <algorithm>

#include "kit/window/Dialog.h"
#include "kit/window/DialogWidget.h"

namespace {

// Letters typed into the edit appear as capitals.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // The edit passes its text by reference and takes back what is left in `input`, so typing
    // "pdf" shows "PDF". Every text is Acceptable, so no character is ever refused. The cursor
    // position is left as it came.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// A null text gives an empty string. The bytes are read as UTF-8 whatever the locale, unlike
// ToQString, which reads the locale's encoding.
QString TextOf(const ControlTemplate& c) {
    return QString::fromUtf8(c.text ? c.text : "");
}

// Dialog units come from the font's average character width and height. Templates are drawn
// for a narrow dialog font; with a wider desktop font, the font is made a little smaller until
// every one-line label fits the width the template gives it.
struct DialogUnits {
    QFont font;
    int avgWidth = 0;
    int height = 0;
    // A quarter of the average width per unit, and in Y an eighth of the height; the added half of
    // the divisor rounds to the nearest pixel. With avgWidth 7, 50 units give (350 + 2) / 4 = 88.
    int X(int du) const { return (du * avgWidth + 2) / 4; }
    int Y(int du) const { return (du * height + 4) / 8; }
};

DialogUnits FitFont(QFont font, const DialogTemplate& t) {
    DialogUnits units;
    // Text and control widths both depend on the font, so each size is measured afresh, at most
    // eight of them, half a point apart.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QFontMetrics metrics(font);
        // The advance of all 52 letters divided by 52, rounded to the nearest pixel in two integer
        // steps: 390 pixels give 15, then (15 + 1) / 2 = 8.
        units.avgWidth =
            (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
                 26 +
             1) /
            2;
        units.height = metrics.height();
        // Only static texts up to 10 units high are checked, since MakeStaticText wraps the taller
        // ones. The right side is the sum X() does, so the test uses the pixels the label will
        // get: 154 units at avgWidth 7 are 270.
        const bool fits =
            std::all_of(t.controls.begin(), t.controls.end(), [&](const ControlTemplate& c) {
                return c.kind != ControlKind::staticText || c.cy > 10 ||
                       metrics.horizontalAdvance(TextOf(c)) <= (c.cx * units.avgWidth + 2) / 4;
            });
        // At 7 points or less the font is kept even if a label is still too wide. A font sized in
        // pixels reports -1 as its point size, so it stops here at once too.
        if (fits || font.pointSizeF() <= 7.0) {
            break;
        }
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    units.font = font;
    return units;
}

// CreateControls gives these kinds StrongFocus whatever policy the widget came with. An edit or a
// list view keeps its own policy unless that is NoFocus.
bool TakesFocusOnTab(ControlKind kind) {
    return kind == ControlKind::checkBox || kind == ControlKind::pushButton ||
           kind == ControlKind::defPushButton;
}

}  // namespace

QWidget* CDialog::MakeButton(const ControlTemplate& c) {
    auto* button = new QPushButton(TextOf(c), m_pDialog);
    // An auto-default button becomes the one Enter presses while it has the focus; otherwise Enter
    // goes to the button marked as default below.
    button->setAutoDefault(true);
    button->setDefault(c.kind == ControlKind::defPushButton);
    // The id is copied into the lambda because `c` is only a reference to a template entry. With
    // m_pDialog as context, the connection ends when the dialog is destroyed.
    QObject::connect(button, &QPushButton::clicked, m_pDialog,
                     [this, id = c.id] { Dispatch(MessageKind::command, id, 0, 0, 0); });
    return button;
}

QWidget* CDialog::MakeEdit(const ControlTemplate& c) {
    auto* edit = new QLineEdit(TextOf(c), m_pDialog);
    edit->setReadOnly(c.styles & kReadOnly);
    if (c.styles & kUpperCase) {
        // setValidator does not take ownership; the edit as parent is what deletes the validator.
        edit->setValidator(new UpperCaseValidator(edit));
    }
    return edit;
}

QWidget* CDialog::MakeGroupBox(const ControlTemplate& c, const QFont& font) {
    // The title sits in the top line of the frame, as dialog templates expect.
    auto* group = new QGroupBox(TextOf(c), m_pDialog);
    // The top margin is half the font's height, so the frame's upper line runs through the middle
    // of the title: a height of 16 gives 8px.
    group->setStyleSheet(QString("QGroupBox { margin-top: %1px; border: 1px solid "
                                 "palette(mid); border-radius: 2px; }"
                                 "QGroupBox::title { subcontrol-origin: margin; "
                                 "left: 6px; padding: 0 2px; }")
                             .arg(QFontMetrics(font).height() / 2));
    return group;
}

QWidget* CDialog::MakeStaticText(const ControlTemplate& c) {
    auto* label = new QLabel(TextOf(c), m_pDialog);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The same limit of 10 units as in FitFont; change both together, or a label could be neither
    // wrapped nor measured.
    label->setWordWrap(c.cy > 10);
    // Without this, QLabel guesses the format and could take a text that looks like markup as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* CDialog::MakeEtchedLine() {
    auto* line = new QFrame(m_pDialog);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget* CDialog::MakeListView(const ControlTemplate& c) {
    auto* tree = new QTreeWidget(m_pDialog);
    tree->setRootIsDecorated(false);
    tree->setSortingEnabled(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode((c.styles & kSingleSelect) ? QAbstractItemView::SingleSelection
                                                      : QAbstractItemView::ExtendedSelection);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionsMovable(false);
    // The id travels with the widget as a property. The filter installed next lets m_pDialog see
    // the tree's events before the tree does.
    tree->setProperty("dlgId", c.id);
    tree->installEventFilter(m_pDialog);
    QObject::connect(tree, &QTreeWidget::itemDoubleClicked, m_pDialog,
                     [this, id = c.id](QTreeWidgetItem*, int) {
                         // The header lives on this lambda's stack and its address goes out as the
                         // LPARAM, so a handler may use it only during the Dispatch call.
                         NMHDR notify{m_hWnd, static_cast<UINT_PTR>(id), LVN_ITEMACTIVATE};
                         Dispatch(MessageKind::notify, id, LVN_ITEMACTIVATE, 0,
                                  reinterpret_cast<LPARAM>(&notify));
                     });
    return tree;
}

// The switch has no default, and a kind without a case falls through to nullptr. CreateControls
// uses the result unchecked, so a new ControlKind needs its case here.
QWidget* CDialog::MakeControl(const ControlTemplate& c, const QFont& font) {
    switch (c.kind) {
        case ControlKind::pushButton:
        case ControlKind::defPushButton:
            return MakeButton(c);
        case ControlKind::edit:
            return MakeEdit(c);
        case ControlKind::checkBox:
            return new QCheckBox(TextOf(c), m_pDialog);
        case ControlKind::groupBox:
            return MakeGroupBox(c, font);
        case ControlKind::staticText:
            return MakeStaticText(c);
        case ControlKind::etchedLine:
            return MakeEtchedLine();
        case ControlKind::listView:
            return MakeListView(c);
    }
    return nullptr;
}

// The font is fitted and set on the dialog first, because the pixel sizes of the window and of
// each control are computed from it.
void CDialog::CreateControls() {
    const DialogUnits units = FitFont(m_pDialog->font(), m_template);
    m_pDialog->setFont(units.font);
    m_pDialog->setFixedSize(units.X(m_template.cx), units.Y(m_template.cy));
    QWidget* previousTabStop = nullptr;
    std::vector<QWidget*> frames;
    for (const ControlTemplate& c : m_template.controls) {
        QWidget* w = MakeControl(c, units.font);
        // With avgWidth 7 and height 16, a control at 11, 18 sized 50 by 14 lands at 19, 36 and
        // measures 88 by 28 pixels.
        w->setGeometry(units.X(c.x), units.Y(c.y), units.X(c.cx), units.Y(c.cy));
        w->setEnabled(!(c.styles & kDisabled));
        if (c.kind == ControlKind::groupBox) {
            frames.push_back(w);
        }
        // Without kTabStop a control takes no focus at all, by mouse or by Tab.
        if (!(c.styles & kTabStop)) {
            w->setFocusPolicy(Qt::NoFocus);
        } else {
            if (TakesFocusOnTab(c.kind) || w->focusPolicy() == Qt::NoFocus) {
                w->setFocusPolicy(Qt::StrongFocus);
            }
            // Each tab stop is chained behind the one before it, so the template's order decides
            // the tab order, not the position on screen. The first has no predecessor and is
            // remembered instead.
            if (previousTabStop) {
                QWidget::setTabOrder(previousTabStop, w);
            } else {
                m_pFirstTabStop = w;
            }
            previousTabStop = w;
        }
        // Controls whose id is zero or negative are created but cannot be looked up in m_controls.
        // If a positive id is repeated, the later control takes the entry.
        if (c.id > 0) {
            m_controls[c.id] = w;
        }
    }
    // Later siblings are stacked above earlier ones, and a template may list a group box after the
    // controls inside it. Lowering waits until all controls exist.
    for (QWidget* frame : frames) {
        frame->lower();  // group boxes frame the controls; they never cover them
    }
}
