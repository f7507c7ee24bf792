#pragma once
#include "ChoiceControl.h"

// A check box of a question slide; "Multiple Choice" options and the "Select All" box.
class ExtCheckbox : public ChoiceControl {
    Q_OBJECT
public:
    explicit ExtCheckbox(QQuickItem *parent = nullptr);
};
