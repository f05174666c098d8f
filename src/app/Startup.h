#pragma once

#include <chrono>
#include <functional>

struct AppContext;
class MainWindow;
class Splash;

// The window program's start-up: language, splash, language menu, stored settings into the
// main window, window size, the splash wait, then the main window. Window thread only.
class Startup
{
public:
    using Clock = std::function<std::chrono::milliseconds()>;

    // How long the splash stays at most, counted from just after the language is applied.
    static constexpr std::chrono::milliseconds kSplashTime{5000};

    // clock: milliseconds of a steady clock; tests hand in their own.
    Startup(AppContext &ctx, MainWindow &mainWindow, Splash &splash, Clock clock = steadyClock);

    // Runs the start-up steps in order and returns with the main window shown.
    void run();

    static std::chrono::milliseconds steadyClock();

private:
    void yieldOnce();
    void waitForSplash(std::chrono::milliseconds start);
    void loadSettings();

    AppContext &m_ctx;
    MainWindow &m_mainWindow;
    Splash &m_splash;
    Clock m_clock;
};
