/*
 * A dialog editing the [Serial] section's line options. showOptions fills the boxes from
 * readLineHabits and opens the dialog. accept turns the boxes back into each key's text and reads
 * that through parseLineHabits as the file's text would be. It then either tells the problems and
 * stays open, or writes every key and closes.
 */
#include "transfer/LineOptionsWindow.h"

#include "core/Operator.h"
#include "core/SettingsKeys.h"
#include "transfer/LineHabits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringList>

#include <algorithm>

namespace {

const QString kSerial = SettingsKeys::kSerial;

// The line-end choices in list order, as the settings file stores them; the first is the
// default, the file's lines each ended by CR LF.
const char *const kLineEnds[] = {"", "CRLF", "LF", "CR"};

// AsRead, and any value outside the enum, falls through to row 0.
int lineEndIndex(LineHabits::LineEnd end)
{
    switch (end) {
    case LineHabits::LineEnd::CrLf:
        return 1;
    case LineHabits::LineEnd::Lf:
        return 2;
    case LineHabits::LineEnd::Cr:
        return 3;
    case LineHabits::LineEnd::AsRead:
        break;
    }
    return 0;
}

} // namespace

LineOptionsWindow::LineOptionsWindow(SettingsStore settings, Operator &op, QWidget *parent)
    : QDialog(parent), m_settings(std::move(settings)), m_op(op)
{
    setObjectName(QStringLiteral("LineOptions"));
    setWindowTitle(QStringLiteral("Line options"));
    setWindowModality(Qt::WindowModal);

    auto *form = new QFormLayout(this);
    // Names each field by its settings key and its label by the key plus "Lbl"; the buddy makes
    // the caption's & shortcut focus the field.
    auto row = [&](const char *name, const char *caption, QWidget *field) {
        field->setObjectName(QString::fromLatin1(name));
        auto *label = new QLabel(QString::fromUtf8(caption), this);
        label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Lbl"));
        label->setBuddy(field);
        form->addRow(label, field);
    };
    // The range keeps both NUL boxes inside what the reading takes.
    auto nuls = [this] {
        auto *box = new QSpinBox(this);
        box->setRange(0, LineHabits::kMaxNuls);
        return box;
    };
    m_leader = nuls();
    m_trailer = nuls();
    m_startOnXon = new QCheckBox(this);
    m_xon = new QLineEdit(this);
    m_xoff = new QLineEdit(this);
    m_lineEnd = new QComboBox(this);
    // Rows follow the order of kLineEnds and lineEndIndex: row 2 is stored as "LF" and shown for
    // LineEnd::Lf.
    m_lineEnd->addItems({QStringLiteral("as read, CR LF"), QStringLiteral("CR LF"),
                         QStringLiteral("LF"), QStringLiteral("CR")});
    m_endAtPercent = new QCheckBox(this);
    row(HabitKey::Leader, "&Leader (NULs)", m_leader);
    row(HabitKey::Trailer, "&Trailer (NULs)", m_trailer);
    row(HabitKey::StartOnXon, "&Start on XON", m_startOnXon);
    row(HabitKey::Xon, "&XON", m_xon);
    row(HabitKey::Xoff, "X&OFF", m_xoff);
    row(HabitKey::LineEnd, "Line &end", m_lineEnd);
    row(HabitKey::EndAtPercent, "End at &%", m_endAtPercent);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("LineOptionsButtons"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &LineOptionsWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &LineOptionsWindow::reject);
}

void LineOptionsWindow::showOptions()
{
    // A value the file holds that the reading refuses shows its default here.
    const LineHabits h = readLineHabits(m_settings).habits;
    m_leader->setValue(h.leader);
    m_trailer->setValue(h.trailer);
    m_startOnXon->setChecked(h.startOnXon);
    // Shown escaped, so a DC1 appears as \x11 and reads back through the same escapes.
    m_xon->setText(escapedCharacter(h.xon));
    m_xoff->setText(escapedCharacter(h.xoff));
    m_lineEnd->setCurrentIndex(lineEndIndex(h.lineEnd));
    m_endAtPercent->setChecked(h.endAtPercent);
    // open() returns at once; OK or Cancel later reaches accept or reject.
    open();
}

void LineOptionsWindow::accept()
{
    const auto onOff = [](const QCheckBox *box) {
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    };
    // Each key's text as the file holds it: check boxes as 1 or 0, and the line end as the
    // kLineEnds entry of the row, with no selection (-1) taken as row 0.
    const QHash<QString, QString> values{
        {QString::fromLatin1(HabitKey::Leader), QString::number(m_leader->value())},
        {QString::fromLatin1(HabitKey::Trailer), QString::number(m_trailer->value())},
        {QString::fromLatin1(HabitKey::StartOnXon), onOff(m_startOnXon)},
        {QString::fromLatin1(HabitKey::Xon), m_xon->text()},
        {QString::fromLatin1(HabitKey::Xoff), m_xoff->text()},
        {QString::fromLatin1(HabitKey::LineEnd),
         QString::fromLatin1(kLineEnds[std::max(0, m_lineEnd->currentIndex())])},
        {QString::fromLatin1(HabitKey::EndAtPercent), onOff(m_endAtPercent)},
    };
    // The boxes pass the same reading as the file's text: what is stored reads back as shown.
    const LineHabitsRead read = parseLineHabits(
        [&](const QString &key) -> std::optional<QString> { return values.value(key); });
    // Any refused value, such as a two-character XON, is told one problem to a line, and nothing
    // is written.
    if (!read.problems.isEmpty()) {
        QStringList problems;
        for (const HabitProblem &p : read.problems)
            problems << p.toString();
        m_op.tell(problems.join(QLatin1Char('\n')));
        return;
    }
    bool stored = true;
    // Every key is tried even after a failed write: the write comes before && stored, so it is
    // never skipped.
    for (const QString &key : lineHabitKeys())
        stored = m_settings.WriteSetting(kSerial, key, values.value(key)) && stored;
    if (!stored) {
        m_op.tell(QStringLiteral("The line options could not be stored in %1.")
                      .arg(m_settings.folder().settingsFile()));
        return;
    }
    // Reached only once every key was stored.
    QDialog::accept();
}
