#pragma once

#include <QMainWindow>

class ContentView;

// One window of the application: a fresh ContentView. Windows are independent of each other and
// share only what is stored; the standard New Window shortcut opens another one.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    ContentView *contentView() const { return m_content; }

    // Opens another window of the group, deleted when closed.
    static MainWindow *openNewWindow();

private:
    void updateTitle(const QString &navigationTitle);

    ContentView *m_content = nullptr;
};
