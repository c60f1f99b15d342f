/*
 * Builds each top-level window around a new ContentView and keeps the title bar in step with the
 * shown screen's navigation title. Windows have no parent and delete themselves on close.
 */
#include "mainwindow.h"

#include "contentview.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    m_content = new ContentView(this);
    setCentralWidget(m_content);
    resize(1200, 800);

    auto *newWindow = new QAction(tr("New Window"), this);
    newWindow->setShortcut(QKeySequence::New);
    newWindow->setShortcutContext(Qt::WindowShortcut);
    // The new window gets no parent, so closing this one leaves it open.
    connect(newWindow, &QAction::triggered, this, [] { openNewWindow(); });
    addAction(newWindow);

    connect(m_content, &ContentView::navigationTitleChanged, this, &MainWindow::updateTitle);
    // The content view picked its first screen during construction, before this connection
    // existed, so the title is set once by hand.
    updateTitle(m_content->navigationTitle());
}

MainWindow *MainWindow::openNewWindow()
{
    auto *window = new MainWindow;
    window->show();
    return window;
}

void MainWindow::updateTitle(const QString &navigationTitle)
{
    // The shown screen's navigation title, as the window's title bar carries it.
    setWindowTitle(navigationTitle.isEmpty() ? QApplication::applicationDisplayName()
                                             : navigationTitle);
}
