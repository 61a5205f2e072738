// Controls of the wizard's pages that behave as the dialogs' plain (not
// automatic) check boxes and radio buttons: a click reports itself and
// leaves the state alone; the page sets the state.
#pragma once

#include <QCheckBox>
#include <QRadioButton>

class plain_check_box : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}
};

class plain_radio_button : public QRadioButton {
public:
    explicit plain_radio_button(const QString& text, QWidget* parent = nullptr)
        : QRadioButton(text, parent)
    {
        setAutoExclusive(false);
    }

protected:
    void nextCheckState() override {}
};
