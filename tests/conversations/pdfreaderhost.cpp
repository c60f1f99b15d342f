// pdf_reader_host <reader program> <file>: starts reading <file> as the app does and prints the
// process ids of its reader helpers on one line once they run; then waits to be killed. The PDF
// chat's test kills it to see that no helper outlives it.
// pdf_reader_host --quit-with-a-stuck-file-job: starts a file job that never ends and quits, as
// the app does with a file on a file system that hangs.
#include "conversations/pdfreadersupervisor.h"
#include "platform/background.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSemaphore>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 2 && args.at(1) == QLatin1String("--quit-with-a-stuck-file-job")) {
        startFileJob([] {
            QSemaphore never;
            never.acquire();
            return 0;
        });
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    if (args.size() != 3)
        return 2;
    PdfReaderSupervisor reader;
    reader.setProgram(args.at(1));
    reader.start(args.at(2));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const QList<QProcess *> helpers = reader.helpers();
        QByteArray line;
        for (QProcess *helper : helpers) {
            if (helper->state() != QProcess::Running)
                return;
            line += QByteArray::number(helper->processId()) + ' ';
        }
        if (line.isEmpty())
            return;
        poll.stop();
        std::fputs(line.trimmed().append('\n').constData(), stdout);
        std::fflush(stdout);
    });
    poll.start(10);
    return app.exec();
}
