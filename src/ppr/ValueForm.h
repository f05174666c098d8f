#pragma once

#include "core/ProgramFolder.h"
#include "core/Twips.h"
#include "ppr/ValueFormBoxes.h"

#include <QDialog>
#include <QList>
#include <QSet>

#include <functional>

class Operator;
class PprState;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The value form `PPR`: where the operator types the values of one PPR job. A thin window on
// ValueFormBoxes (tags, texts, checks) and ValueFormLayout (places and sizes): the start of PPR
// mode builds it from the templates' fields, its timer Timer1 shows it for each job, and its
// Close button (or Enter, the default button) hands the typed texts to PprState::submitJob,
// which queues the job for the run.
//
// Controls, by object name: the drawing area "Bground" (light grey, hidden until the first job),
// the text boxes "ctlText(0)" to "ctlText(99)" inside it, the labels "ctlLabel1", ... of the
// input fields and the pictures "ctlImage1", ... of the PICTURE fields whose file exists and
// loads, "Close" and the timer "Timer1". Every label, picture and used box carries its tag in
// the property "Tag".
//
// Typed texts are encoded with the locale's encoding here, at the boundary; PprState gets bytes.
// Window thread only.
class ValueForm : public QDialog
{
    Q_OBJECT
public:
    // owner: the main window; the form stays above it and out of the taskbar. state and op must
    // outlive the form.
    ValueForm(PprState &state, Operator &op, QWidget *owner = nullptr);

    // Whether mnuPPRautovalue carries its mark (each job keeps the texts of the one before).
    void setKeepValues(std::function<bool()> keepValues) { m_keepValues = std::move(keepValues); }

    // `ClearValueForm`: the drawing area hidden, the boxes hidden, the labels and pictures gone.
    void ClearValueForm();
    // The build at the start of PPR mode, from the state's Fields: a picture per PICTURE field
    // whose file exists, a label and a box per input field, then `LayoutValueForm`. False, and
    // nothing built, when there are no fields: the form is then never shown.
    bool build(const ProgramFolder &folder);
    // The start of the jobs: Timer1 armed at 100 ms and the form shown (its drawing area comes
    // with the first tick).
    void startJobs();
    // The switch-off of PPR mode: Timer1 stopped and back at 100 ms, the form hidden.
    void stopJobs();

    // `PrepareJobForm`, the tick of Timer1: the form shown for job JobCounter + 1, the boxes
    // back at their defaults unless values are kept, the focus on box 0.
    void PrepareJobForm();
    // Click on Close (or Enter): every shown box is checked in box order as when it is left;
    // the first failing box gets its message and the focus, and nothing is queued. Else the
    // texts are stored (box k's in the k-th input field) and the job queued; the form hidden
    // and Timer1 armed at 1000 ms for the next job. One click queues one job.
    void submit();

    // For the commands and tests.
    QTimer *timer1() const { return m_timer; }
    QPushButton *closeButton() const { return m_close; }
    QWidget *drawingArea() const { return m_area; }
    QLineEdit *box(int index) const { return m_boxes.value(index); }
    // How many boxes the build showed (one per input field).
    int shownBoxCount() const { return int(m_fieldBoxes.size()); }

    // The timer's intervals.
    static constexpr int kFirstTickMs = 100;
    static constexpr int kNextJobMs = 1000;

Q_SIGNALS:
    // A job was queued from the form.
    void jobQueued(qint32 number);

public Q_SLOTS:
    // Esc does not hide the form: it has no cancel, only PPR mode's switch-off hides it.
    void reject() override {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void makeBoxes();
    // The texts of the shown boxes, in the locale's encoding.
    QList<QByteArray> boxTexts() const;
    // Whether key is a repeat of a key pressed before the form was shown for this job; notes
    // the keys pressed and released since.
    bool isHeldFromBefore(const QKeyEvent *key);
    // GotFocus and LostFocus of box index.
    void boxGotFocus(int index);
    void boxLostFocus(int index);
    // Gives widget the focus without checking the box that loses it (the operator did not
    // leave that box).
    void moveFocusTo(QWidget *widget);
    void layoutForm(const QList<Twips::Rect> &shownControls);
    int px(int twips) const;
    int twips(int pixels) const;

    PprState &m_state;
    Operator &m_op;
    std::function<bool()> m_keepValues;
    QWidget *m_area = nullptr;
    QPushButton *m_close = nullptr;
    QTimer *m_timer = nullptr;
    QList<QLineEdit *> m_boxes;       // ctlText(0..99)
    QList<ValueFormBox> m_fieldBoxes; // the boxes in use, box k for the k-th input field
    QList<QWidget *> m_made;          // labels and pictures made by the build
    bool m_checking = false;          // a LostFocus check is telling the operator
    bool m_movingFocus = false;       // the form itself moves the focus
    QSet<int> m_keysPressedHere;      // keys pressed since the form was shown for this job
};
