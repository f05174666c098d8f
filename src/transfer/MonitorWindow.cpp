/*
 * Shows a MonitorModel in a fixed layout given in twips and scaled to pixels by the logical DPI. A
 * timer polls the model about 30 times a second and refreshes only when its generation changed, so
 * the model's writers need not touch widgets. The Close button and any other close of the window
 * go through the model's close, which hides the monitor and asks the transfer to stop.
 */
#include "transfer/MonitorWindow.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int kTwipsPerInch = 1440;
constexpr int kRefreshMs = 33; // about 30 times a second

int twipsToPixels(const QWidget *w, int twips)
{
    // At 96 dpi, 15 twips make a pixel: the window's 8565 by 4950 twips become 571 by 330 pixels,
    // and integer division drops any fraction.
    return twips * w->logicalDpiY() / kTwipsPerInch;
}

QFont logFont()
{
    // "CourierNew" as the log asks for it; where no font has that name the platform's
    // fixed-pitch substitute is used.
    QFont font(QStringLiteral("CourierNew"), MonitorModel::kFontSize);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

// Control characters of a line shown as their visible symbols.
QString lineText(const QByteArray &line)
{
    QString text = QString::fromLocal8Bit(line);
    for (QChar &ch : text) {
        // Codes below 0x20 map to the control pictures at U+2400 plus the code, so a CR shows as
        // U+240D instead of acting.
        if (ch.unicode() < 0x20)
            ch = QChar(0x2400 + ch.unicode());
    }
    return text;
}

// The log area `Picture1`: draws the model's page, each line at its print position, from
// memory.
class LogArea : public QWidget
{
public:
    explicit LogArea(MonitorModel &model, QWidget *parent) : QWidget(parent), m_model(model)
    {
        setObjectName(QStringLiteral("Picture1"));
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::white);
        pal.setColor(QPalette::WindowText, Qt::black);
        setPalette(pal);
        setFont(logFont());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const MonitorModel::State s = m_model.snapshot();
        QPainter p(this);
        p.setFont(font());
        const QFontMetrics fm(font());
        for (qsizetype i = 0; i < s.page.size(); ++i) {
            // The top in twips is scaled to pixels, and the ascent is added because drawText
            // places the baseline.
            const int top = s.lineTops[i] * logicalDpiY() / kTwipsPerInch;
            p.drawText(2, top + fm.ascent(), lineText(s.page[i]));
        }
    }

private:
    MonitorModel &m_model;
};

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption, int left, int top,
                  int width, int height, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(align);
    label->setGeometry(twipsToPixels(parent, left), twipsToPixels(parent, top),
                       twipsToPixels(parent, width), twipsToPixels(parent, height));
    return label;
}

} // namespace

MonitorWindow::MonitorWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_model(std::make_shared<MonitorModel>())
{
    setObjectName(QStringLiteral("Trasmissione"));
    setWindowTitle(QStringLiteral("Serial dialog <--> "));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setFixedSize(twipsToPixels(this, 8565), twipsToPixels(this, 4950));

    m_log = new LogArea(*m_model, this);
    m_log->setGeometry(twipsToPixels(this, 120), twipsToPixels(this, 120),
                       twipsToPixels(this, 8295), twipsToPixels(this, 4215));
    // The model takes the font's height in twips: a 15 pixel line at 96 dpi is 15 * 1440 / 96 =
    // 225.
    m_model->setLineHeight(QFontMetrics(logFont()).height() * kTwipsPerInch / logicalDpiY());

    const auto right = Qt::AlignRight | Qt::AlignVCenter;
    makeLabel(this, "RcvLbl", QStringLiteral("Received:"), 120, 4560, 855, 255, Qt::AlignCenter);
    m_rxBytes =
        makeLabel(this, "RxBytesLbl", QStringLiteral("Label1"), 960, 4560, 1215, 255, right);
    makeLabel(this, "RcvBytesLbl_0", QStringLiteral("bytes"), 2280, 4560, 975, 255);
    makeLabel(this, "TxLbl", QStringLiteral("Transmitted:"), 3120, 4560, 1575, 255,
              Qt::AlignCenter);
    m_txBytes =
        makeLabel(this, "TxBytesLbl", QStringLiteral("Label1"), 4680, 4560, 1455, 255, right);
    makeLabel(this, "RcvBytesLbl_1", QStringLiteral("bytes"), 6240, 4560, 975, 255);
    m_cts = makeLabel(this, "CTS", QString(), 6960, 4560, 495, 255);

    m_close = new QPushButton(QStringLiteral("&Close"), this);
    m_close->setObjectName(QStringLiteral("Close"));
    m_close->setGeometry(twipsToPixels(this, 7560), twipsToPixels(this, 4440),
                         twipsToPixels(this, 855), twipsToPixels(this, 375));
    connect(m_close, &QPushButton::clicked, this, &MonitorWindow::onClose);

    // Polling lets a transfer update the model from any thread at any rate, while the window reads
    // it at most once a tick.
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &MonitorWindow::refresh);
    m_timer->start();
}

void MonitorWindow::refresh()
{
    const quint64 generation = m_model->generation();
    if (generation == m_shownGeneration)
        return;
    m_shownGeneration = generation;
    const MonitorModel::State s = m_model->snapshot();
    setWindowTitle(s.caption);
    m_txBytes->setText(QString::number(s.txCount));
    m_rxBytes->setText(QString::number(s.rxCount));
    m_cts->setText(s.cts);
    // LogArea takes its own snapshot when it paints, so the page drawn may be newer than the
    // labels.
    m_log->update();
    // Visibility follows the model, so a ShowMonitor or HideMonitor on a worker thread shows or
    // hides the window at the next tick.
    if (s.visible != isVisible())
        setVisible(s.visible);
}

void MonitorWindow::closeEvent(QCloseEvent *event)
{
    // Goes through the model, so a window closed from its frame also stops the running transfer.
    m_model->close();
    event->accept();
}

void MonitorWindow::onClose()
{
    m_model->close();
    // hide() takes effect at once, not at the next refresh.
    hide();
}
