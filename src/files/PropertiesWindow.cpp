/*
 * Builds the fallback properties dialog from FileFacts::read as a form of selectable plain-text
 * labels. Each label is named after its row so that shown() can find it. ShowProperties first
 * picks the target path, then tries the desktop file manager through the given call. Only when
 * that fails does it build, show and return its own window.
 */
#include "files/PropertiesWindow.h"

#include "core/FileName.h"
#include "files/FileProperties.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>

namespace {

// The same name serves as the D-Bus service and as the interface of the call.
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

QString sizeText(const FileFacts &facts)
{
    if (facts.isFolder)
        return QStringLiteral("(folder)");
    const QLocale locale;
    // Example: 1536 bytes in an English locale shows as "1.50 KiB (1,536 bytes)".
    return QStringLiteral("%1 (%2 bytes)")
        .arg(locale.formattedDataSize(facts.size), locale.toString(facts.size));
}

} // namespace

PropertiesWindow::PropertiesWindow(const QString &path, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Properties"));
    const FileFacts facts = FileFacts::read(path);
    setWindowTitle(QStringLiteral("Properties of %1").arg(FileName::shown(facts.name)));
    auto *form = new QFormLayout(this);
    auto row = [&](const QString &name, const QString &text) {
        auto *value = new QLabel(text, this);
        // The object name is the row's name, which is how shown() finds the label.
        value->setObjectName(name);
        // Plain text keeps a file name with markup characters from being drawn as rich text.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(name + QLatin1Char(':'), value);
    };
    row(QStringLiteral("Name"), FileName::shown(facts.name));
    row(QStringLiteral("Folder"), facts.folder);
    // For a file that is gone, only its name, its folder and a note are shown.
    if (!facts.exists) {
        row(QStringLiteral("Size"), QStringLiteral("(the file is gone)"));
    } else {
        row(QStringLiteral("Size"), sizeText(facts));
        row(QStringLiteral("Modified"), QLocale().toString(facts.modified, QLocale::LongFormat));
        row(QStringLiteral("Permissions"), facts.permissions);
        row(QStringLiteral("Owner"), QStringLiteral("%1 (group %2)").arg(facts.owner, facts.group));
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

QString PropertiesWindow::shown(const QString &row) const
{
    const auto *value = findChild<QLabel *>(row);
    return value ? value->text() : QString();
}

bool showItemPropertiesOverDBus(const QStringList &uris, std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                       QStringLiteral("ShowItemProperties"));
    // The second argument is an empty startup id.
    call << uris << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(timeout.count()));
    // An error reply, or no reply within the timeout, counts as the call not being taken.
    return reply.type() == QDBusMessage::ReplyMessage;
}

PropertiesWindow *ShowProperties(const QStringList &paths, QWidget *owner,
                                 const ShowItemPropertiesCall &call)
{
    const QString target = FileProperties::propertiesTarget(paths);
    if (target.isEmpty())
        return nullptr;
    // An empty call is skipped, so the window of our own is used.
    if (call && call(FileProperties::propertiesUris(paths)))
        return nullptr;
    auto *window = new PropertiesWindow(target, owner);
    window->setWindowFlag(Qt::Window);
    // The returned pointer is valid only until the operator closes the window.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}
