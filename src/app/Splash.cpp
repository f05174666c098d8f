/*
 * Builds the start-up splash as a fixed-size white tool window laid out in twips, converting each
 * rectangle to pixels through px at the window's logical horizontal DPI. A picture label and two
 * captions are placed as children. The captions let mouse clicks fall through to the picture,
 * whose event filter hides the window on a button release; any key press hides it too. setTopmost
 * and isTopmost work on the native window once it exists and on the widget's own flags before
 * that.
 */
#include "app/Splash.h"

#include "app/Artwork.h"
#include "core/Twips.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QWindow>

namespace {

constexpr Twips::Rect kClient{0, 0, 7035, 5250};
// The picture is 60 twips wider and 45 taller than the client area, so the right and bottom edges
// of its frame fall outside the window.
constexpr Twips::Rect kImage1{0, 0, 7095, 5295};
constexpr Twips::Rect kLabel1{360, 360, 1815, 255};
constexpr Twips::Rect kLabel2{4440, 4440, 2175, 255};
constexpr qreal kLabelPointSize = 9.75;
constexpr int kCaptionLead = 35;

// "* * *   D o r v a n e   * * *" after 35 blanks: the product name spaced letter by letter.
QString caption()
{
    const QString product = QStringLiteral("Dorvane");
    QStringList letters;
    for (const QChar c : product)
        letters << QString(c);
    const QString stars = QStringLiteral("* * *");
    const QString gap(3, QLatin1Char(' '));
    // With the 7 letters joined by single blanks (13 characters), the caption is 35 + 5 + 3 + 13 +
    // 3 + 5 = 64 characters long.
    return QString(kCaptionLead, QLatin1Char(' ')) + stars + gap + letters.join(QLatin1Char(' ')) +
           gap + stars;
}

} // namespace

// CustomizeWindowHint with only the title hint gives a title bar without the usual window buttons.
Splash::Splash(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(caption());
    // Without auto-fill, the white Window colour would not be painted behind the children.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFixedSize(px(kClient.width), px(kClient.height));

    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("Image1"));
    m_image->setGeometry(px(kImage1.left), px(kImage1.top), px(kImage1.width), px(kImage1.height));
    m_image->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_image->setLineWidth(1);
    m_image->setScaledContents(true);
    // The picture is requested at the label's pixel size, which exists only once setGeometry above
    // has run.
    m_image->setPixmap(Artwork::splashPicture(m_image->size()));
    m_image->installEventFilter(this);

    QFont font(QStringLiteral("Times New Roman"));
    font.setPointSizeF(kLabelPointSize);
    font.setBold(true);
    font.setItalic(true);
    // Captures font by reference, so each caption gets the bold italic font set just above.
    auto label = [&](const char *name, const char *text, const Twips::Rect &r, QColor colour) {
        auto *l = new QLabel(QString::fromUtf8(text), this);
        l->setObjectName(QString::fromUtf8(name));
        l->setGeometry(px(r.left), px(r.top), px(r.width), px(r.height));
        l->setFont(font);
        l->setAttribute(Qt::WA_TranslucentBackground);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, colour);
        l->setPalette(pal);
        // Clicks on the labels reach the picture below them.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Another font than the one the window was laid out with may need more room.
        l->resize(qMax(l->width(), l->sizeHint().width()), l->height());
    };
    label("Label1", "Make your choices...", kLabel1, Qt::white);
    label("Label2", "... simply choose the best", kLabel2, Qt::yellow);

    // Without a primary screen, the window keeps whatever position it starts with.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
}

int Splash::px(int twips) const
{
    return Twips::toPixels(twips, logicalDpiX());
}

void Splash::setTopmost(bool topmost)
{
    // On a window that exists, the window system's flag changes in place, so the splash keeps
    // its place and size and is not shown again.
    if (QWindow *window = windowHandle())
        window->setFlag(Qt::WindowStaysOnTopHint, topmost);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
}

bool Splash::isTopmost() const
{
    if (const QWindow *window = windowHandle())
        return window->flags().testFlag(Qt::WindowStaysOnTopHint);
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void Splash::keyPressEvent(QKeyEvent *event)
{
    hide();
    event->accept();
}

bool Splash::eventFilter(QObject *watched, QEvent *event)
{
    // Only a release on the picture hides the window, and returning true keeps that release from
    // reaching the label; clicks on the captions count as well, since they pass through to the
    // picture.
    if (watched == m_image && event->type() == QEvent::MouseButtonRelease) {
        hide();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
