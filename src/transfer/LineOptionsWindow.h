#pragma once

#include "core/SettingsStore.h"

#include <QDialog>

class Operator;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

// The dialog `LineOptions` of the File menu's "Line options": the control's habits (leader,
// trailer, start on XON, the XON and XOFF characters, the line end, end at %), shown as the
// settings file's [Serial] section holds them and stored there on OK, key by key. A value the
// reading of the line options refuses (an XON of two characters) is told and the dialog stays
// open. The next transfer reads the keys at its start. It lives as long as its parent, hidden
// between uses; its captions follow the language like the main window's (by object name).
//
// Window thread only.
class LineOptionsWindow : public QDialog
{
    Q_OBJECT
public:
    LineOptionsWindow(SettingsStore settings, Operator &op, QWidget *parent = nullptr);

    // Fills the boxes from the settings file and shows the dialog, modal to its parent; returns
    // at once.
    void showOptions();

    void accept() override;

private:
    SettingsStore m_settings;
    Operator &m_op;
    QSpinBox *m_leader = nullptr;
    QSpinBox *m_trailer = nullptr;
    QCheckBox *m_startOnXon = nullptr;
    QLineEdit *m_xon = nullptr;
    QLineEdit *m_xoff = nullptr;
    QComboBox *m_lineEnd = nullptr;
    QCheckBox *m_endAtPercent = nullptr;
};
