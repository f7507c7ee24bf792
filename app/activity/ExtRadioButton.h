#pragma once
#include "ChoiceControl.h"

// A radio button of a question slide: exactly one option of a group is chosen.
class ExtRadioButton : public ChoiceControl {
    Q_OBJECT
public:
    explicit ExtRadioButton(QQuickItem *parent = nullptr);
    ~ExtRadioButton() override;
    // Choosing one button of a group clears the others of that group.
    void setGroupName(const QString &group);
    QString groupName() const { return m_group; }

private slots:
    void onChecked();

private:
    QString m_group;
};
