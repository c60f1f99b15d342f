/*
 * Sets up and runs the application, and turns termination signals into an orderly quit. A
 * termination signal runs a handler that only writes one byte into one end of a socket pair. A
 * socket notifier on the other end wakes in the event loop, drains the pending bytes and calls
 * QCoreApplication::quit. runOrvella builds the application object first, then its identity,
 * style, theme, screen makers and input helpers, hooks the signals, opens the first window and
 * runs the event loop.
 */
#include "application.h"

#include "mainwindow.h"
#include "platform/allocator.h"
#include "platform/appstyle.h"
#include "platform/focusmark.h"
#include "platform/keyboardnavigation.h"
#include "platform/keycache.h"
#include "platform/theme.h"
#include "screens.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket pair shared by the signal handler, which writes to [0], and the notifier, which reads
// from [1]; -1 means nothing is installed yet.
int g_signalPipe[2] = {-1, -1};

// Only writes a byte: the application quits from its event loop.
void onTerminationSignal(int)
{
    // write may overwrite errno, and the handler can interrupt any code, so the interrupted code
    // gets its errno value back.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
    errno = saved;
}

} // namespace

void quitOnTerminationSignals()
{
    // The first successful call wins; later calls keep the existing pair and handlers.
    if (g_signalPipe[0] >= 0)
        return;
    // Non-blocking ends keep a full buffer from stalling the handler's write and let the drain
    // loop stop when the socket is empty; if the pair fails, no handler is installed and the
    // signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier =
        new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    // Several signals may arrive before the loop runs, so every pending byte is read and one quit
    // covers them all.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(g_signalPipe[1], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted instead of failing them.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void setUpApplicationIdentity()
{
    QApplication::setOrganizationName(QStringLiteral("Orvella"));
    QApplication::setApplicationName(QStringLiteral("Orvella"));
    QApplication::setDesktopFileName(QStringLiteral("orvella"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/orvella.svg")));
}

int runOrvella(int argc, char *argv[])
{
    // Called before the QApplication is constructed.
    useSystemPagesForLargeBlocks();
    QApplication app(argc, argv);
    setUpApplicationIdentity();
    QApplication::setStyle(makeAppStyle());
    // Always an explicit scheme: the stored setting, light when nothing is stored.
    theme::Appearance::instance().applyStored();
    // Makers must be registered before the first window builds a screen through the screen
    // factory.
    registerScreens();
    keyboardnavigation::install();
    focusmark::install();
    // The keychain may ask the user to unlock it first: read the keys once, in the background.
    KeyCache::instance().load();

    // Needs QCoreApplication::instance(), which parents the notifier, so it runs after the
    // application object exists.
    quitOnTerminationSignals();
    MainWindow::openNewWindow();
    return app.exec();
}
