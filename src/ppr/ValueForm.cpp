#include "ppr/ValueForm.h"

#include "core/Operator.h"
#include "ppr/PprState.h"
#include "ppr/ValueFormLayout.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

// The form as designed, in twips.
constexpr int kClientWidth = 7560;
constexpr int kClientHeight = 5430;
constexpr Twips::Rect kBground{0, 0, 7575, 5175};
constexpr Twips::Rect kClose{6960, 5160, ValueFormDesign::kCloseWidth,
                             ValueFormDesign::kCloseHeight};
// The text box array: box k at left 120 × (k mod 10), top 1440 + 120 × (k div 10).
constexpr int kBoxWidth = 975;
constexpr int kBoxHeight = 285;
constexpr int kBoxStep = 120;
constexpr int kBoxTop = 1440;
constexpr int kBoxesPerRow = 10;
// The drawing area's back colour: light grey.
constexpr int kAreaGrey = 224;

const char *const kTag = "Tag";
const char *const kIndex = "boxIndex";

QString arrayName(const QString &control, int index)
{
    return QStringLiteral("%1(%2)").arg(control).arg(index);
}

// Focus changes that are the operator leaving a box; a window losing its activation (a message
// box, another program) or a menu opening is not.
bool leavesTheBox(Qt::FocusReason reason)
{
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
           reason != Qt::MenuBarFocusReason;
}

} // namespace

ValueForm::ValueForm(PprState &state, Operator &op, QWidget *owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_state(state),
      m_op(op)
{
    setObjectName(QStringLiteral("PPR"));
    setWindowTitle(QStringLiteral("PPR"));
    setModal(false);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(kFirstTickMs);
    connect(m_timer, &QTimer::timeout, this, &ValueForm::PrepareJobForm);

    m_area = new QWidget(this);
    m_area->setObjectName(QStringLiteral("Bground"));
    m_area->setAutoFillBackground(true);
    QPalette grey = m_area->palette();
    grey.setColor(QPalette::Window, QColor(kAreaGrey, kAreaGrey, kAreaGrey));
    m_area->setPalette(grey);
    m_area->setGeometry(px(kBground.left), px(kBground.top), px(kBground.width),
                        px(kBground.height));
    m_area->hide();
    makeBoxes();

    m_close = new QPushButton(QStringLiteral("&Close"), this);
    m_close->setObjectName(QStringLiteral("Close"));
    m_close->setGeometry(px(kClose.left), px(kClose.top), px(kClose.width), px(kClose.height));
    m_close->setDefault(true);
    m_close->installEventFilter(this);
    connect(m_close, &QPushButton::clicked, this, &ValueForm::submit);
    installEventFilter(this);

    setFixedSize(px(kClientWidth), px(kClientHeight));
}

int ValueForm::px(int twips) const
{
    return Twips::toPixels(twips, logicalDpiX());
}

int ValueForm::twips(int pixels) const
{
    return qRound(qreal(pixels) * Twips::kPerInch / logicalDpiX());
}

void ValueForm::makeBoxes()
{
    for (int k = 0; k < kMaxInputFields; ++k) {
        auto *box = new QLineEdit(m_area);
        box->setObjectName(arrayName(QStringLiteral("ctlText"), k));
        box->setGeometry(px(kBoxStep * (k % kBoxesPerRow)),
                         px(kBoxTop + kBoxStep * (k / kBoxesPerRow)), px(kBoxWidth),
                         px(kBoxHeight));
        box->setProperty(kIndex, k);
        box->installEventFilter(this);
        box->hide();
        m_boxes.append(box);
    }
}

void ValueForm::ClearValueForm()
{
    for (QLineEdit *box : std::as_const(m_boxes))
        box->hide();
    qDeleteAll(m_made);
    m_made.clear();
    m_fieldBoxes.clear();
}

bool ValueForm::build(const ProgramFolder &folder)
{
    ClearValueForm();
    const QList<TemplateField> &fields = m_state.Fields();
    if (fields.isEmpty())
        return false;

    // Text sizes in the drawing area's font: H of "|" (a line of the font), W10 of ten digits.
    const QFontMetrics metrics(m_area->font());
    FontMeasures measures;
    measures.H = twips(metrics.height());
    measures.W10 = twips(metrics.horizontalAdvance(QStringLiteral("1234567890")));
    measures.width = [this, metrics](const QString &text) {
        return twips(metrics.horizontalAdvance(text));
    };
    const ValueFormPlan plan = planValueForm(fields, folder, measures);

    auto place = [this](QWidget *w, const Twips::Rect &r) {
        w->setGeometry(px(r.left), px(r.top), px(r.width), px(r.height));
    };
    QList<Twips::Rect> shown;
    int images = 0;
    for (const ValueFormPlan::Picture &picture : plan.pictures) {
        const QPixmap pixmap(picture.path);
        if (pixmap.isNull())
            continue; // a file that is no picture is left out, as a missing one is
        auto *image = new QLabel(m_area);
        image->setObjectName(QStringLiteral("ctlImage%1").arg(++images));
        image->setFrameShape(QFrame::Box);
        image->setLineWidth(1);
        image->setScaledContents(true);
        image->setPixmap(pixmap);
        image->setProperty(kTag, QString::fromLocal8Bit(picture.tag));
        place(image, picture.rect);
        image->show();
        m_made.append(image);
        shown.append(picture.rect);
    }
    for (qsizetype k = 0; k < plan.inputs.size() && k < m_boxes.size(); ++k) {
        const ValueFormPlan::Input &input = plan.inputs.at(k);
        auto *label = new QLabel(m_area);
        label->setObjectName(QStringLiteral("ctlLabel%1").arg(k + 1));
        label->setTextFormat(Qt::PlainText);
        label->setText(input.caption);
        label->setProperty(kTag, QString::fromLocal8Bit(boxKey(input.box.tag)));
        place(label, input.labelRect);
        label->show();
        m_made.append(label);

        QLineEdit *box = m_boxes.at(k);
        box->setText(QString::fromLocal8Bit(input.text));
        box->setProperty(kTag, QString::fromLocal8Bit(input.box.tag));
        place(box, input.boxRect);
        box->show();
        m_fieldBoxes.append(input.box);
        shown << input.labelRect << input.boxRect;
    }
    // The Tab order: the boxes in their order, then Close.
    for (qsizetype k = 1; k < m_fieldBoxes.size(); ++k)
        setTabOrder(m_boxes.at(k - 1), m_boxes.at(k));
    if (!m_fieldBoxes.isEmpty())
        setTabOrder(m_boxes.at(m_fieldBoxes.size() - 1), m_close);
    layoutForm(shown);
    return true;
}

void ValueForm::layoutForm(const QList<Twips::Rect> &shownControls)
{
    // What the window system adds around the client area (nothing known before the first show).
    const QSize frame = frameGeometry().size() - size();
    const int frameWidth = twips(frame.width());
    const int frameHeight = twips(frame.height());
    // The band under the drawing area holds Close. The client area is as wide as the drawing
    // area, so that Close, flush with its right edge, is whole.
    const int band = kClientHeight - kBground.height;
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
    const QRect free = screen ? screen->availableGeometry() : QRect();
    const ValueFormGeometry g =
        LayoutValueForm(shownControls, frameWidth, frameHeight + band, kBground.left, kBground.top,
                        twips(free.width()), twips(free.height()));
    m_area->setGeometry(px(g.area.left), px(g.area.top), px(g.area.width), px(g.area.height));
    m_close->setGeometry(px(g.close.left), px(g.close.top), px(g.close.width), px(g.close.height));
    setFixedSize(px(g.area.width), px(g.area.height) + px(band));
    move(free.topLeft() + QPoint(px(g.form.left), px(g.form.top)));
}

void ValueForm::startJobs()
{
    m_timer->setInterval(kFirstTickMs);
    m_timer->start();
    show();
}

void ValueForm::stopJobs()
{
    m_timer->stop();
    m_timer->setInterval(kFirstTickMs);
    hide();
}

void ValueForm::PrepareJobForm()
{
    m_timer->stop();
    show();
    setWindowTitle(QStringLiteral("PPR: Job nr. ") + QString::number(m_state.JobCounter() + 1));
    m_area->show();
    // What is held down now was pressed before the operator saw this job's form.
    m_keysPressedHere.clear();
    if (!(m_keepValues && m_keepValues())) {
        const QList<QByteArray> texts =
            jobFormTexts(boxTexts(), m_fieldBoxes, m_state.Fields(), false);
        for (qsizetype k = 0; k < texts.size(); ++k)
            m_boxes.at(k)->setText(QString::fromLocal8Bit(texts.at(k)));
    }
    activateWindow();
    // A form of pictures only has no box: Close takes the focus, so Enter submits it.
    if (!m_fieldBoxes.isEmpty())
        m_boxes.first()->setFocus(Qt::OtherFocusReason);
    else
        m_close->setFocus(Qt::OtherFocusReason);
}

QList<QByteArray> ValueForm::boxTexts() const
{
    QList<QByteArray> texts;
    for (qsizetype k = 0; k < m_fieldBoxes.size(); ++k)
        texts.append(m_boxes.at(k)->text().toLocal8Bit());
    return texts;
}

void ValueForm::submit()
{
    if (!m_close->isEnabled())
        return;
    // Enter submits without leaving the box, and a click on Close may come before the check of
    // the box it leaves: every box is checked here, so nothing unchecked is queued.
    const QList<QByteArray> texts = boxTexts();
    if (const auto fault = firstFailingBox(texts, m_fieldBoxes)) {
        m_checking = true;
        m_op.tell(fault->message);
        m_checking = false;
        moveFocusTo(m_boxes.at(fault->index));
        return;
    }
    m_close->setEnabled(false);
    const qint32 number = m_state.submitJob(texts);
    m_timer->setInterval(kNextJobMs);
    m_timer->start();
    m_close->setEnabled(true);
    hide();
    Q_EMIT jobQueued(number);
}

bool ValueForm::isHeldFromBefore(const QKeyEvent *key)
{
    if (!key->isAutoRepeat()) {
        if (key->type() == QEvent::KeyPress)
            m_keysPressedHere.insert(key->key());
        else
            m_keysPressedHere.remove(key->key());
        return false;
    }
    return !m_keysPressedHere.contains(key->key());
}

bool ValueForm::eventFilter(QObject *watched, QEvent *event)
{
    // The repeats of a key held down since before the form was shown (an Enter held after the
    // last job) reach neither a box nor Close: they would submit a job the operator never saw.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        isHeldFromBefore(static_cast<QKeyEvent *>(event)))
        return true;
    const QVariant index = watched->property(kIndex);
    if (index.isValid()) {
        if (event->type() == QEvent::FocusIn) {
            boxGotFocus(index.toInt());
        } else if (event->type() == QEvent::FocusOut && !m_movingFocus &&
                   leavesTheBox(static_cast<QFocusEvent *>(event)->reason())) {
            // Checked once the focus has arrived where it goes, which the rules look at.
            QMetaObject::invokeMethod(
                this, [this, i = index.toInt()] { boxLostFocus(i); }, Qt::QueuedConnection);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ValueForm::boxGotFocus(int index)
{
    // Typing replaces the whole text.
    m_boxes.at(index)->selectAll();
}

void ValueForm::moveFocusTo(QWidget *widget)
{
    // Not the operator leaving the box that has the focus now: its check does not run.
    m_movingFocus = true;
    widget->setFocus(Qt::OtherFocusReason);
    m_movingFocus = false;
}

void ValueForm::boxLostFocus(int index)
{
    if (m_checking || !isVisible() || index >= m_fieldBoxes.size())
        return;
    QLineEdit *box = m_boxes.at(index);
    // Back in the box already (the submit's check gave it the focus): it was not left.
    if (QApplication::focusWidget() == box)
        return;
    if (const auto message = checkBoxText(box->text().toLocal8Bit(), m_fieldBoxes.at(index).tag)) {
        m_checking = true;
        m_op.tell(*message);
        m_checking = false;
        moveFocusTo(box);
        return;
    }
    const QWidget *now = QApplication::focusWidget();
    if (now && now->objectName().compare(QLatin1String("close"), Qt::CaseInsensitive) == 0)
        return;
    if (focusWrapsToFirstBox(index, shownBoxCount()) && isVisible())
        moveFocusTo(m_boxes.first());
}

void ValueForm::closeEvent(QCloseEvent *event)
{
    // Only the switch-off of PPR mode and the submit hide the form.
    event->ignore();
}
