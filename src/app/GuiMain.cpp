#include "app/GuiMain.h"

#include "app/ProgramFolder.h"

#include <QApplication>
#include <QMainWindow>

int runGui(QApplication &app, const ProgramFolder &)
{
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Dorvane"));
    window.show();
    return app.exec();
}
