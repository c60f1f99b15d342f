#pragma once

#include <QComboBox>

// A menu of fixed choices in a form. Assistive technology knows it by its label (its accessible
// name) and reads the chosen option as its value; a plain QComboBox on Linux is named by its
// current text, so a reader would announce "Informative" where the form says "Tone".
class FieldMenu final : public QComboBox
{
    Q_OBJECT

public:
    explicit FieldMenu(QWidget *parent = nullptr);
};
