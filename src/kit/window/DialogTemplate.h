// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

// A dialog template: what a resource script describes, as data. Positions and sizes are in
// dialog units, which the kit converts to pixels from the dialog font.
enum class ControlKind {
    pushButton,
    defPushButton,
    edit,
    checkBox,
    groupBox,
    staticText,
    etchedLine,
    listView,
};

// Styles that change behaviour (the rest follow from the kind).
enum ControlStyle : unsigned {
    kTabStop = 1u << 0,
    kReadOnly = 1u << 1,
    kUpperCase = 1u << 2,
    kDisabled = 1u << 3,
    kSingleSelect = 1u << 4,
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, cx, cy;
    unsigned styles;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int cx, cy;
    std::vector<ControlTemplate> controls;  // in template order, which is the tab order
};
