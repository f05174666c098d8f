#pragma once

#include <QWidget>

class QLabel;

// The splash window frmSplash: a fixed tool window with the splash picture and two labels,
// shown while the program starts. A key pressed or a click on the picture hides it.
// Window thread only.
class Splash : public QWidget
{
    Q_OBJECT
public:
    explicit Splash(QWidget *parent = nullptr);

    // Puts the window above all others, or takes it out of that layer; position and size stay.
    void setTopmost(bool topmost);
    bool isTopmost() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int px(int twips) const;

    QLabel *m_image = nullptr;
};
