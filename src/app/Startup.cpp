#include "app/Startup.h"

#include "app/MainWindow.h"
#include "app/Splash.h"
#include "core/SettingsKeys.h"
#include "lang/LanguageMenu.h"
#include "shell/AppContext.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>

namespace {

// While the splash waits, the event loop wakes at least this often to look at the clock, so
// that the wait sleeps in the kernel instead of spinning.
constexpr std::chrono::milliseconds kWaitTick{20};

} // namespace

Startup::Startup(AppContext &ctx, MainWindow &mainWindow, Splash &splash, Clock clock)
    : m_ctx(ctx), m_mainWindow(mainWindow), m_splash(splash), m_clock(std::move(clock))
{
}

std::chrono::milliseconds Startup::steadyClock()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void Startup::yieldOnce()
{
    QCoreApplication::processEvents();
}

void Startup::run()
{
    // 1. The stored language, applied to the main window before anything is shown.
    ApplyLanguage(m_ctx);
    // 2. The splash wait counts from here.
    const std::chrono::milliseconds start = m_clock();
    // 3. The splash, above all other windows.
    yieldOnce();
    m_splash.show();
    yieldOnce();
    m_splash.setTopmost(true);
    // 4.-6. Failures here leave the control as it was; nothing is reported.
    FillLanguageMenu(m_ctx);
    loadSettings();
    // 7. The window's size comes from its controls.
    m_mainWindow.applyDesignSize();
    // 8. The splash stays until five seconds are over or the operator dismisses it.
    waitForSplash(start);
    // 9. Out with the splash, in with the main window.
    m_splash.setTopmost(false);
    yieldOnce();
    m_splash.hide();
    m_mainWindow.show();
    // The frame's size is known only once the window is shown; the rule is for the outer size.
    m_mainWindow.applyDesignSize();
}

void Startup::loadSettings()
{
    const SettingsStore &s = m_ctx.settings;
    MainWindow &window = m_mainWindow;
    using namespace SettingsKeys;

    window.loadText(window.charDelay(), s.ReadSetting(kSerial, kCharDelay, kDefaultCharDelay));
    window.loadText(window.lineDelay(), s.ReadSetting(kSerial, kLineDelay, kDefaultLineDelay));
    window.loadText(window.settings(), s.ReadSetting(kSerial, kSettings, kDefaultLineSettings));
    window.loadPort(s.ReadSetting(kSerial, kPort, kDefaultPort));
    window.loadFolder(s.ReadSetting(kDirectory, kLastDirectory, m_ctx.folder.home()));
    window.syncDriveToFolder();
    window.loadFileFilter(s.ReadSetting(kDirectory, kFileFilter, kDefaultFileFilter));
    m_ctx.defaultExtension = s.ReadSetting(kDirectory, kDefaultExtension, kDefaultFileExtension);
}

void Startup::waitForSplash(std::chrono::milliseconds start)
{
    // A loop of yields: it looks at the clock and the splash after every event handled, and
    // ends at once when the splash has been hidden.
    QTimer tick;
    tick.start(kWaitTick);
    while (m_clock() - start < kSplashTime && m_splash.isVisible())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
