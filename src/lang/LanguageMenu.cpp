/*
 * Turns the chosen language file into what the windows show, and builds and wires the language
 * menu. ApplyLanguage takes the captions and message texts from Language::apply and routes each
 * caption by its form: main-window captions and context-menu captions go to the shell, Line
 * options captions to that dialog if it exists. FillLanguageMenu rewrites the existing menu items
 * and adds more as needed. A click on an item stores the choice first and only then applies it,
 * because ApplyLanguage reads the current file back from the settings.
 */
#include "lang/LanguageMenu.h"

#include "lang/Language.h"
#include "shell/AppContext.h"
#include "shell/Shell.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>

namespace {

// A caption of a dialog that the main window owns: the dialog's title, or the text of its label
// or button of that name.
void setDialogCaption(QWidget *dialog, const QString &control, int index, const QString &text)
{
    // An index of 0 or more names a list-box item, and an index past the box's count is ignored.
    // Otherwise the dialog itself is tried first, then a label, then a button. A control found
    // under none of these is skipped.
    if (index >= 0) {
        // An item of a list box.
        if (auto *box = dialog->findChild<QComboBox *>(control); box && index < box->count())
            box->setItemText(index, text);
    } else if (dialog->objectName() == control)
        dialog->setWindowTitle(text);
    else if (auto *label = dialog->findChild<QLabel *>(control))
        label->setText(text);
    else if (auto *button = dialog->findChild<QAbstractButton *>(control))
        button->setText(text);
}

} // namespace

void ApplyLanguage(AppContext &ctx)
{
    const std::optional<Language::Applied> applied = Language::apply(ctx.settings);
    if (!applied)
        return;
    for (const Language::Caption &caption : applied->captions) {
        switch (caption.form) {
        case Language::Form::First:
            ctx.shell->setCaption(caption.control, caption.index, caption.text);
            break;
        case Language::Form::SysMenus:
            ctx.shell->setContextCaption(caption.control, caption.text);
            break;
        case Language::Form::LineOptions:
            // The dialog is looked up by object name under the dialog parent; when no such child
            // exists, its captions are dropped for this pass.
            if (auto *dialog =
                    ctx.shell->dialogParent()->findChild<QWidget *>(QStringLiteral("LineOptions")))
                setDialogCaption(dialog, caption.control, caption.index, caption.text);
            break;
        }
    }
    // The whole message table is replaced, not merged.
    ctx.messages = applied->messages;
}

void FillLanguageMenu(AppContext &ctx)
{
    QStringList existing;
    for (const QAction *item : ctx.shell->languageItems())
        existing << item->text();
    const Language::Menu menu = Language::fillMenu(ctx.settings, existing);
    for (qsizetype k = 0; k < menu.captions.size(); ++k) {
        // The list is fetched again on every pass because addLanguageItem grows it. With one
        // existing item and three captions, k = 0 reuses that item, and k = 1 and k = 2 each add a
        // new one.
        const QList<QAction *> items = ctx.shell->languageItems();
        QAction *item = k < items.size() ? items[k] : ctx.shell->addLanguageItem(QString());
        item->setText(menu.captions[k]);
        item->setVisible(true);
        item->setChecked(menu.checked[k]);
    }
}

void installLanguageCommands(AppContext &ctx)
{
    QObject::connect(&ctx.shell->events(), &ShellEvents::languageChosen, ctx.shell->dialogParent(),
                     [&ctx](int index) {
                         const QList<QAction *> items = ctx.shell->languageItems();
                         if (index < 0 || index >= items.size())
                             return;
                         // This must come before ApplyLanguage, which finds the language through
                         // the settings just written.
                         Language::choose(ctx.settings, items[index]->text());
                         ApplyLanguage(ctx);
                         for (qsizetype k = 0; k < items.size(); ++k)
                             items[k]->setChecked(k == index);
                     });
}
