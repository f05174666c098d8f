#include "help/WorkingWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>

namespace {

// The window was laid out in twips; 15 twips are one pixel at 96 dots per inch, which is what
// the toolkit's device-independent pixels are.
constexpr int twips(int value)
{
    return value / 15;
}

constexpr int kClientWidth = twips(4785);
constexpr int kClientHeight = twips(945);
constexpr int kLabelLeft = twips(120);
constexpr int kLabelTop = twips(120);
constexpr int kLabelWidth = twips(4455);
constexpr int kLabelHeight = twips(615);
constexpr int kLabelPointSize = 24;

} // namespace

Working::Working(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_label(new QLabel(QStringLiteral("...processing..."), this))
{
    setObjectName(QStringLiteral("Working"));
    setWindowTitle(QStringLiteral("Working for you"));
    setFixedSize(kClientWidth, kClientHeight);

    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setGeometry(kLabelLeft, kLabelTop, kLabelWidth, kLabelHeight);
    m_label->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("MS Sans Serif"), kLabelPointSize, QFont::Bold, true);
    font.setStyleHint(QFont::SansSerif);
    m_label->setFont(font);
}

void Working::show(const QString &caption, const QString &label)
{
    setWindowTitle(caption);
    m_label->setText(label);
    QWidget::show();
    // Painted once; the operation that shows it does not give the event loop another turn.
    // Input is left waiting, so that nothing starts inside the running operation.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Working::hide()
{
    QWidget::hide();
}

void Working::closeEvent(QCloseEvent *event)
{
    // Alt+F4 and the window manager's own close: only the window's user hides it.
    event->ignore();
}
