// pdf_reader_host <reader program> <file>: starts reading <file> as the app does and prints the
// process ids of its reader helpers on one line once they run; then waits to be killed. The PDF
// chat's test kills it to see that no helper outlives it.
#include "conversations/pdfreadersupervisor.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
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
