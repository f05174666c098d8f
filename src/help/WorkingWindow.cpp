#include "help/WorkingWindow.h"

#include "core/Twips.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>

namespace {

// The window's design, in twips.
constexpr int kClientWidth = 4785;
constexpr int kClientHeight = 945;
constexpr Twips::Rect kLabel1{120, 120, 4455, 615};
constexpr int kLabelPointSize = 24;

} // namespace

Working::Working(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_label(new QLabel(QStringLiteral("...processing..."), this))
{
    setObjectName(QStringLiteral("Working"));
    setWindowTitle(QStringLiteral("Working for you"));
    const auto px = [this](int twips) { return Twips::toPixels(twips, logicalDpiX()); };
    setFixedSize(px(kClientWidth), px(kClientHeight));

    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setGeometry(px(kLabel1.left), px(kLabel1.top), px(kLabel1.width), px(kLabel1.height));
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
