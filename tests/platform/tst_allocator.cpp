#include "platform/allocator.h"
#include "support/processmemory.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QtTest>

#include <thread>

// The allocator as the app sets it up, in a process of its own: the settings hold for the whole
// process, and what other tests leave in the heap would blur the figures.
class AllocatorTest : public QObject
{
    Q_OBJECT

private slots:
    // Left alone, glibc raises its threshold to the size of a large block once one is freed,
    // serves the next one of that size from a thread's heap and keeps it resident after it is
    // freed: every long text built on a worker thread (a prompt, a request body) would stay.
    void largeBlocksGoBackWhenFreed_data()
    {
        QTest::addColumn<bool>("onWorkerThread");
        QTest::newRow("worker thread") << true;
        QTest::newRow("main thread") << false;
    }

    void largeBlocksGoBackWhenFreed()
    {
        QFETCH(bool, onWorkerThread);
        constexpr qsizetype kBlock = 8 << 20;
        qint64 before = 0;
        qint64 after = 0;
        const auto work = [&] {
            before = processmemory::residentBytes();
            for (int round = 0; round < 3; ++round) {
                const QByteArray block(kBlock, 'x');
                QVERIFY(block.at(kBlock - 1) == 'x');
            }
            after = processmemory::residentBytes();
        };
        if (onWorkerThread)
            std::thread(work).join();
        else
            work();
        if (processmemory::kMeaningful)
            QVERIFY2(after - before < kBlock / 2,
                     qPrintable(QStringLiteral("%1 KiB stayed resident after the blocks were freed")
                                    .arg((after - before) / 1024)));
    }
};

int main(int argc, char *argv[])
{
    useSystemPagesForLargeBlocks();
    QCoreApplication app(argc, argv);
    AllocatorTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_allocator.moc"
