#include "lang/LanguageMenu.h"

#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/SysMenus.h"
#include "lang/Language.h"

#include <QAction>

void ApplyLanguage(AppContext &ctx)
{
    const std::optional<Language::Applied> applied = Language::apply(ctx.settings);
    if (!applied)
        return;
    for (const Language::Caption &caption : applied->captions) {
        if (caption.form == Language::Form::First)
            ctx.first->setCaption(caption.control, caption.index, caption.text);
        else if (ctx.sysMenus)
            ctx.sysMenus->setCaption(caption.control, caption.text);
    }
    ctx.messages = applied->messages;
}

void FillLanguageMenu(AppContext &ctx)
{
    QStringList existing;
    for (const QAction *item : ctx.first->languageItems())
        existing << item->text();
    const Language::Menu menu = Language::fillMenu(ctx.settings, existing);
    for (qsizetype k = 0; k < menu.captions.size(); ++k) {
        const QList<QAction *> items = ctx.first->languageItems();
        QAction *item = k < items.size() ? items[k] : ctx.first->addLanguageItem(QString());
        item->setText(menu.captions[k]);
        item->setVisible(true);
        item->setChecked(menu.checked[k]);
    }
}

void installLanguageCommands(AppContext &ctx)
{
    QObject::connect(ctx.first, &MainWindow::languageChosen, ctx.first, [&ctx](int index) {
        const QList<QAction *> items = ctx.first->languageItems();
        if (index < 0 || index >= items.size())
            return;
        Language::choose(ctx.settings, items[index]->text());
        ApplyLanguage(ctx);
        for (qsizetype k = 0; k < items.size(); ++k)
            items[k]->setChecked(k == index);
    });
}
