#pragma once
#include "ChoiceControl.h"

// A radio button of a question slide: the art keeps exactly one option of a slide
// chosen (the slide's radio buttons are one exclusive set of siblings).
class ExtRadioButton : public ChoiceControl {
    Q_OBJECT
public:
    explicit ExtRadioButton(QQuickItem *parent = nullptr);
};
